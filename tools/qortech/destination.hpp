// Files the host writes, and what a named file is on disk, so that no run
// writes over a file it reads or loses an output half way.
#pragma once

#include <cstdint>
#include <string>

namespace qortool {

// A named file as the system sees it: device and inode when it exists,
// else the absolute path it would be created at. "-" is standard input (for
// IdentifyInput) or standard output (for IdentifyOutput).
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool characterDevice = false;
    std::string path; // when it does not exist
    bool same(const FileIdentity& other) const;
};

FileIdentity IdentifyInput(const std::string& name);
FileIdentity IdentifyOutput(const std::string& name);

// One output named on the command line. A regular file (or a new one) is
// written to a temporary beside it that commit() renames into place; a
// symbolic link keeps pointing at it. Anything else (a device such as
// /dev/null, a FIFO, /dev/stdout, "-" for standard output) is written in
// place by commit(), from an unnamed temporary: the node stays what it is,
// the file header is complete, and a failed run writes nothing there.
class Destination {
public:
    // Checks that the destination can be written and creates the temporary;
    // throws ToolError(kExitFile) when it cannot. what: "OUT", "--state-out".
    Destination(const std::string& name, const std::string& what);
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Where the content goes until commit().
    int fd() const { return fd_; }
    // The name for messages ("standard output" for "-").
    const std::string& shown() const { return shown_; }
    bool inPlace() const { return inPlace_; }
    void commit();

private:
    void OpenUnnamed();
    void CopyInPlace();

    std::string name_;
    std::string shown_;
    std::string what_;
    std::string target_;    // the file renamed onto, or the node written in place
    std::string temporary_; // empty for an unnamed temporary
    int fd_ = -1;
    bool inPlace_ = false;
    bool standardOutput_ = false;
    bool committed_ = false;
};

// Writes all of data to fd; throws ToolError(kExitFile) naming shown.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& shown);

} // namespace qortool
