// The library side of IQorDSP: a C++ base class whose virtual operations are
// reached from the host through a fixed, compiler-independent slot table.
#pragma once

#include <qortech64/qortech64.hpp>

#include <cstddef>
#include <cstdint>

namespace qortech {

// Every effect derives from QorDSP and overrides the slots it implements; the
// defaults are those of an effect that does not implement a slot. The host
// sees only the IQorDSP base subobject, whose table pointer is set here.
class QorDSP : public IQorDSP {
public:
    QorDSP();
    QorDSP(const QorDSP&) = delete;
    QorDSP& operator=(const QorDSP&) = delete;
    virtual ~QorDSP();

    virtual const char* GetName() = 0;
    virtual uint32_t GetVersion() { return 0; }
    // The fixed-table effects report their GetVersion through the table.
    virtual uint32_t GetModuleVersion() { return 0; }
    virtual uint32_t GetInputBlockSize() { return 0; }
    virtual uint32_t GetOutputBlockSize() { return 0; }
    virtual size_t GetDynamicParameters(const ParamDesc** /*list*/) { return 0; }
    virtual size_t GetParameters(const ParamDesc** /*list*/) { return 0; }
    virtual bool SetParameter(const char* name, int32_t value) = 0;
    virtual bool SetParameterString(const char* /*name*/, const char* /*value*/) { return false; }
    virtual bool GetParameter(const char* name, int32_t* value) = 0;
    virtual bool GetParameterString(const char* /*name*/, const char** /*value*/) { return false; }
    virtual bool SetState(const void* /*data*/, uint32_t /*size*/) { return false; }
    virtual uint32_t GetState(void* /*data*/, uint32_t* /*size*/) { return 0; }
    virtual bool SyncFrom(IQorDSP* /*other*/) { return false; }
    virtual bool Init(uint32_t channels, uint32_t sampleRate) = 0;
    virtual bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) = 0;

    // The interface pointer handed to hosts, and back.
    IQorDSP* Interface() { return this; }
    static QorDSP* FromInterface(IQorDSP* object) { return static_cast<QorDSP*>(object); }

    // The shared 17-slot table; an effect with more slots builds its own
    // table from these entries and installs it with SetTable.
    static const IQorDSPVtbl kTable;

protected:
    // Calls slot 2 through the table, so that slot 3 follows any override.
    uint32_t VersionThroughTable() { return lpVtbl->GetVersion(this); }
    void SetTable(const IQorDSPVtbl* table) { lpVtbl = table; }
};

// Blob helpers for the fixed-size settings records (slots 12 and 13).
// GetState: a null buffer reports the size; a size variable below the
// blob size copies nothing and returns 0; the size variable is not updated
// on a copy.
uint32_t CopyStateOut(const void* record, uint32_t blobSize, void* data, uint32_t* size);

} // namespace qortech
