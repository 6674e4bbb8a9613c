// The one way a fixed-table effect declares its parameters: a table of rows,
// each a descriptor (what hosts list) with the functions that take a host
// value into the effect's settings and read it back, built by one set of
// builders; and the table that serves the interface's list, set and get
// operations from those rows.
#pragma once

#include "framework/params.hpp"

#include <qortech64/qortech64.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qortech {

// One parameter of an effect whose settings are a Target. Numeric parameters
// have set and get, enumerated ones setString and getString (the effect's
// value table behind them).
template <class Target>
struct ParamRow {
    ParamDesc desc;
    void (*set)(Target&, int32_t value) = nullptr;
    int32_t (*get)(const Target&) = nullptr;
    bool (*setString)(Target&, const char* value) = nullptr;
    bool (*getString)(const Target&, const char** value) = nullptr;
    bool listed = true; // false: in the descriptor table, but neither listed nor settable
};

template <class Target>
constexpr ParamRow<Target> NumericParam(const char* name, uint32_t unit, int32_t min, int32_t max, int32_t def,
                                        void (*set)(Target&, int32_t), int32_t (*get)(const Target&))
{
    return {ParamDesc{name, min, max, def, 0, 0, 0, nullptr, unit, 0.0f}, set, get, nullptr, nullptr, true};
}

template <class Target, size_t N>
constexpr ParamRow<Target> EnumParam(const char* name, const char* const (&values)[N], int32_t def,
                                     bool (*setString)(Target&, const char*),
                                     bool (*getString)(const Target&, const char**))
{
    return {ParamDesc{name, 0, static_cast<int32_t>(N) - 1, def, 0, static_cast<int32_t>(N), 0, values,
                      QOR_UNIT_ENUMERATED, 0.0f},
            nullptr,
            nullptr,
            setString,
            getString,
            true};
}

// A row kept in the descriptor table that hosts neither see nor reach.
template <class Target>
constexpr ParamRow<Target> Unlisted(ParamRow<Target> row)
{
    row.listed = false;
    return row;
}

// What GetParameters answers for a null list pointer: the count (lists built
// at run time) or 0 (plain static tables).
enum class NullListAnswer { kCount, kZero };

// The class-wide table of an effect's rows: built once (the listed
// descriptors copied into one array, in row order), then only read.
template <class Target>
class ParamTable {
public:
    ParamTable(std::span<const ParamRow<Target>> rows, NullListAnswer nullList) : rows_(rows), nullList_(nullList)
    {
        for (const ParamRow<Target>& row : rows)
            if (row.listed)
                list_.push_back(row.desc);
    }

    size_t List(const ParamDesc** list) const
    {
        if (!list)
            return nullList_ == NullListAnswer::kCount ? list_.size() : 0;
        *list = list_.data();
        return list_.size();
    }

    // The listed row of that exact name, or null.
    const ParamRow<Target>* Find(const char* name) const
    {
        for (const ParamRow<Target>& row : rows_)
            if (row.listed && NamesEqual(name, row.desc.name))
                return &row;
        return nullptr;
    }

    bool Set(Target& target, const char* name, int32_t value) const
    {
        const ParamRow<Target>* row = Find(name);
        if (!row || !row->set)
            return false;
        row->set(target, value);
        return true;
    }

    bool Get(const Target& target, const char* name, int32_t* value) const
    {
        const ParamRow<Target>* row = Find(name);
        if (!row || !row->get)
            return false;
        *value = row->get(target);
        return true;
    }

    bool SetString(Target& target, const char* name, const char* value) const
    {
        const ParamRow<Target>* row = Find(name);
        return row && row->setString && row->setString(target, value);
    }

    bool GetString(const Target& target, const char* name, const char** value) const
    {
        const ParamRow<Target>* row = Find(name);
        return row && row->getString && row->getString(target, value);
    }

    size_t Count() const { return list_.size(); }

private:
    std::span<const ParamRow<Target>> rows_;
    NullListAnswer nullList_;
    std::vector<ParamDesc> list_;
};

} // namespace qortech
