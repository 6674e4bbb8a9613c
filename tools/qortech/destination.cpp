/*
 * Decides where the bytes of an output go and puts them there once they are complete. The
 * constructor classifies the name, follows its links and opens a temporary; the caller writes to
 * fd(), and commit() then renames that temporary onto the target or copies it into an existing
 * node or standard output. The destructor closes what is still open and unlinks a named temporary
 * that was not committed, so leaving by an exception keeps the old file. The Identify functions
 * stand apart: they give names a comparable identity without opening them.
 */
#include "destination.hpp"

#include "effect.hpp"
#include "interrupt.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qortool {

namespace fs = std::filesystem;

namespace {

FileIdentity Identify(const std::string& name, int standardFd)
{
    FileIdentity id;
    struct stat st = {};
    const int result = name == "-" ? fstat(standardFd, &st) : stat(name.c_str(), &st);
    if (result == 0) {
        id.exists = true;
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.inode = static_cast<std::uint64_t>(st.st_ino);
        id.characterDevice = S_ISCHR(st.st_mode);
    } else if (name != "-") {
        std::error_code ec;
        id.path = fs::weakly_canonical(fs::absolute(name, ec), ec).string();
    }
    return id;
}

std::string Reason(int error) { return std::strerror(error); }

// Tests the first component after the root once links are resolved: /proc/self/fd becomes
// something like /proc/123/fd, whose component is proc. A path that cannot be resolved counts as
// outside /proc.
bool UnderProc(const fs::path& directory)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(directory, ec);
    if (ec)
        return false;
    const auto first = std::next(real.begin());
    return first != real.end() && *first == "proc";
}

} // namespace

bool FileIdentity::same(const FileIdentity& other) const
{
    // Two hard links to one file count as the same file here. When just one of the two exists,
    // they differ.
    if (exists && other.exists)
        return device == other.device && inode == other.inode;
    return !exists && !other.exists && !path.empty() && path == other.path;
}

FileIdentity IdentifyInput(const std::string& name) { return Identify(name, STDIN_FILENO); }

FileIdentity IdentifyOutput(const std::string& name) { return Identify(name, STDOUT_FILENO); }

void WriteAll(int fd, const void* data, std::size_t size, const std::string& shown)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // write may take fewer bytes than asked: of 100 bytes it may take 60, and the next round then
    // asks for the other 40.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            CheckInterrupted();
            continue;
        }
        // A return of 0 sets no errno, so it is reported as EIO instead of being retried without
        // end.
        if (n <= 0)
            throw ToolError(kExitFile, "cannot write " + Quote(shown) + ": " + Reason(n < 0 ? errno : EIO));
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

Destination::Destination(const std::string& name, const std::string& what)
    : name_(name), shown_(name == "-" ? "standard output" : name), what_(what)
{
    if (name == "-") {
        inPlace_ = true;
        standardOutput_ = true;
        OpenUnnamed();
        return;
    }
    auto refuse = [&](const std::string& why) {
        throw ToolError(kExitFile, "cannot write " + what_ + " " + Quote(name_) + ": " + why);
    };
    // Follow symbolic links by hand: a link to a regular file stays a link
    // (the file it names is replaced), and a link into /proc (/dev/stdout,
    // /dev/fd/N) is an open descriptor, written in place.
    std::error_code ec;
    fs::path path = fs::absolute(name, ec);
    for (int hops = 0; hops < 40 && !inPlace_; ++hops) {
        // The folder is tested before the link, because the entries of /proc/self/fd are links
        // too, and following one would replace the file behind the descriptor. /dev/stdout takes
        // one hop to /proc/self/fd/1 and stops there.
        if (UnderProc(path.parent_path()))
            inPlace_ = true;
        else if (fs::is_symlink(path, ec)) {
            const fs::path link = fs::read_symlink(path, ec);
            if (ec)
                break;
            // A relative link counts from the folder that holds it: /a/out pointing to b/real
            // gives /a/b/real.
            path = link.is_absolute() ? link : path.parent_path() / link;
        } else
            break;
    }
    struct stat st = {};
    bool exists = false;
    if (stat(path.c_str(), &st) == 0) {
        exists = true;
        if (S_ISDIR(st.st_mode))
            refuse("it is a directory");
        if (!S_ISREG(st.st_mode))
            inPlace_ = true;
    } else if (errno != ENOENT)
        refuse(Reason(errno));

    if (inPlace_) {
        // Checked now so that an unwritable node is refused before the caller has produced
        // anything; CopyInPlace opens it only at commit().
        if (access(name.c_str(), W_OK) != 0)
            refuse(Reason(errno));
        target_ = name;
        OpenUnnamed();
        return;
    }
    target_ = path.lexically_normal().string();
    std::random_device entropy;
    const fs::path folder = fs::path(target_).parent_path();
    const std::string leaf = fs::path(target_).filename().string();
    // The temporary lies in the target's own folder because rename cannot cross file systems.
    // O_EXCL makes open fail on a name that is taken, and that error alone leads to another
    // attempt with new random digits.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string hidden = ".";
        hidden += leaf;
        hidden += ".qortech-" + std::to_string(entropy()) + std::to_string(entropy() & 0xFFFFu) + ".tmp";
        temporary_ = (folder / hidden).string();
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            const int error = errno;
            temporary_.clear();
            if (error == ENOENT)
                refuse("the folder " + Quote(folder.string()) + " does not exist");
            refuse(Reason(error));
        }
    }
    if (fd_ < 0)
        refuse("no temporary name is free beside it");
    if (exists)
        fchmod(fd_, st.st_mode & 07777); // the replacement keeps the permissions
}

Destination::~Destination()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void Destination::OpenUnnamed()
{
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env && *env ? env : "/tmp";
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string pattern = folder + "/qortech-XXXXXX";
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        fd_ = ::mkstemp(text.data());
        if (fd_ >= 0)
            ::unlink(text.data());
    }
    if (fd_ < 0)
        throw ToolError(kExitFile, "cannot write " + what_ + " " + Quote(shown_) + ": no temporary file in " +
                                       Quote(folder) + ": " + Reason(errno));
}

void Destination::CopyInPlace()
{
    int out = STDOUT_FILENO;
    if (!standardOutput_) {
        out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out < 0)
            throw ToolError(kExitFile, "cannot write " + Quote(shown_) + ": " + Reason(errno));
        struct stat st = {};
        // A path into /proc can lead to a regular file. It is emptied first, or the tail of longer
        // old content would remain behind the new.
        if (fstat(out, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(out, 0) != 0) {
            const int error = errno;
            ::close(out);
            throw ToolError(kExitFile, "cannot write " + Quote(shown_) + ": " + Reason(error));
        }
    }
    try {
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            throw ToolError(kExitFile, "cannot read back the temporary of " + Quote(shown_) + ": " + Reason(errno));
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) {
                CheckInterrupted();
                continue;
            }
            if (n < 0)
                throw ToolError(kExitFile, "cannot read back the temporary of " + Quote(shown_) + ": " + Reason(errno));
            if (n == 0)
                break;
            WriteAll(out, buffer.data(), static_cast<std::size_t>(n), shown_);
        }
    } catch (...) {
        // Standard output belongs to the process and stays open; a descriptor opened above must be
        // closed on each way out.
        if (!standardOutput_)
            ::close(out);
        throw;
    }
    if (!standardOutput_ && ::close(out) != 0)
        throw ToolError(kExitFile, "cannot finish " + Quote(shown_) + ": " + Reason(errno));
}

void Destination::commit()
{
    if (committed_)
        return;
    if (inPlace_) {
        CopyInPlace();
    } else {
        // Closing before the rename lets a late write error surface while the old target is still
        // untouched. fd_ becomes -1 either way, so the destructor does not close the same number
        // twice.
        if (::close(fd_) != 0) {
            fd_ = -1;
            throw ToolError(kExitFile, "cannot finish " + Quote(shown_) + ": " + Reason(errno));
        }
        fd_ = -1;
        // rename swaps the name in one step, so a reader finds either the old file or the whole
        // new one. If it fails, committed_ stays false and the destructor removes the temporary.
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            throw ToolError(kExitFile, "cannot move the finished file into " + Quote(shown_) + ": " + Reason(errno));
    }
    committed_ = true;
}

} // namespace qortool
