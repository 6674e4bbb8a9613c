#include "turtle.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace qorlv2 {
namespace {

std::string Literal(const std::string& text)
{
    std::string s = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                s += buf;
            } else {
                s += static_cast<char>(c);
            }
        }
    }
    return s + "\"";
}

// A number as a Turtle literal: integers stay integers, other values get a
// decimal point (or an exponent), with enough digits to read back exactly.
std::string Number(float x)
{
    if (x == std::floor(x) && std::fabs(x) < 1e9f)
        return std::to_string(static_cast<long long>(x));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(x));
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

std::string FormatVersion(std::uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFFu) + "." + std::to_string((v >> 8) & 0xFFu) +
           "." + std::to_string(v & 0xFFu);
}

std::string Comment(const PluginDescription& p)
{
    std::ostringstream text;
    text << "The qortech64 effect \"" << p.effect << "\"";
    if (p.version)
        text << ' ' << FormatVersion(p.version);
    text << ", " << p.layout.inputs << " channels in and " << p.layout.outputs << " out";
    if (p.blockSize)
        text << "; it processes " << p.blockSize
             << "-frame blocks, buffered so that any host block size works (the latency port includes the buffer)";
    else if (p.granularity > 1)
        text << "; it is fed whole multiples of " << p.granularity
             << " frames, buffered so that every host block size gives the same output (the latency port includes "
                "the buffer)";
    text << '.';
    return text.str();
}

void AudioPort(std::ostringstream& out, std::uint32_t index, bool input, std::uint32_t id, bool last)
{
    static const char* const designations[] = {"pg:left",     "pg:right",     "pg:center",    "pg:lowFrequencyEffects",
                                               "pg:rearLeft", "pg:rearRight", "pg:rearCenter"};
    out << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << Literal(std::string(input ? "in_" : "out_") + ChannelSymbol(id)) << " ;\n"
        << "\t\tlv2:name " << Literal(std::string(ChannelName(id)) + (input ? " In" : " Out"));
    if (id < 7)
        out << " ;\n\t\tlv2:designation " << designations[id];
    out << "\n\t]" << (last ? " .\n" : " , [\n");
}

void ControlPort(std::ostringstream& out, std::uint32_t index, const Control& c)
{
    out << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << Literal(c.symbol) << " ;\n"
        << "\t\tlv2:name " << Literal(c.name) << " ;\n"
        << "\t\tlv2:default " << Number(c.PortDefault()) << " ;\n"
        << "\t\tlv2:minimum " << Number(c.PortMinimum()) << " ;\n"
        << "\t\tlv2:maximum " << Number(c.PortMaximum());
    switch (c.kind) {
    case PortKind::Toggle: out << " ;\n\t\tlv2:portProperty lv2:integer , lv2:toggled"; break;
    case PortKind::Integer: out << " ;\n\t\tlv2:portProperty lv2:integer"; break;
    case PortKind::Enumeration:
        out << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
        for (std::size_t k = 0; k < c.values.size(); ++k)
            out << (k ? " , " : "") << "[\n\t\t\trdfs:label " << Literal(c.values[k]) << " ;\n\t\t\trdf:value " << k
                << "\n\t\t]";
        break;
    case PortKind::Scaled:
        out << " ;\n\t\tpprops:rangeSteps " << (static_cast<std::int64_t>(c.maximum) - c.minimum + 1);
        break;
    }
    if (c.unit == QOR_UNIT_DECIBEL)
        out << " ;\n\t\tunits:unit units:db";
    else if (c.unit == QOR_UNIT_PERCENT)
        out << " ;\n\t\tunits:unit units:pc";
    out << "\n\t] , [\n";
}

const char* const kPrefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                              "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                              "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n";

} // namespace

bool DescribePlugin(const EffectApi& api, const std::string& effect, const Layout& layout, std::uint32_t rate,
                    PluginDescription& out, std::string& error)
{
    Effect fx(api, effect);
    if (!fx) {
        error = "cannot be created in this build";
        return false;
    }
    if (!InitEffect(fx.get(), layout.channels(), rate)) {
        error = "refuses Init(" + std::to_string(layout.channels()) + ", " + std::to_string(rate) + ")";
        return false;
    }
    const std::uint32_t block = fx->lpVtbl->GetInputBlockSize(fx.get());
    const std::uint32_t outBlock = fx->lpVtbl->GetOutputBlockSize(fx.get());
    if (outBlock != 0 && outBlock != block) {
        error = "produces " + std::to_string(outBlock) + " frames per " + std::to_string(block) +
                "-frame call, which the bundle's buffer cannot follow";
        return false;
    }
    out.uri = PluginUri(effect, layout);
    out.effect = effect;
    out.layout = layout;
    out.controls = ReadControls(fx.get());
    out.blockSize = block;
    out.granularity = ProbeGranularity(api, effect, layout, rate);
    out.version = fx->lpVtbl->GetVersion(fx.get());
    return true;
}

std::vector<PluginDescription> DescribeBundle(const EffectApi& api, std::uint32_t rate, std::vector<std::string>& notes)
{
    std::vector<PluginDescription> plugins;
    for (const std::string& effect : EffectNames(api)) {
        if (!Effect(api, effect)) {
            notes.push_back("\"" + effect + "\" is listed but cannot be created in this build: no plugin");
            continue;
        }
        for (const Layout& layout : ProbeLayouts(api, effect, rate)) {
            PluginDescription p;
            std::string error;
            if (DescribePlugin(api, effect, layout, rate, p, error))
                plugins.push_back(std::move(p));
            else
                notes.push_back("\"" + effect + "\" " + LayoutTag(layout) + ": " + error + ": no plugin");
        }
    }
    return plugins;
}

std::string DataFileName(const std::string& effect) { return EffectSlug(effect) + ".ttl"; }

std::string ManifestTtl(const std::vector<PluginDescription>& plugins, const std::string& binary)
{
    std::ostringstream out;
    out << "# Generated from the qortech64 library at build time: do not edit.\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const PluginDescription& p : plugins)
        out << "\n<" << p.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary << "> ;\n\trdfs:seeAlso <"
            << DataFileName(p.effect) << "> .\n";
    return out.str();
}

std::string EffectTtl(const std::vector<PluginDescription>& plugins)
{
    std::ostringstream out;
    out << "# Generated from the qortech64 library at build time: do not edit.\n" << kPrefixes;
    for (const PluginDescription& p : plugins) {
        out << "\n<" << p.uri << ">\n"
            << "\ta lv2:Plugin ;\n"
            << "\tdoap:name " << Literal(p.effect + LayoutLabel(p.layout)) << " ;\n"
            << "\trdfs:comment " << Literal(Comment(p)) << " ;\n"
            << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map ;\n"
            << "\tlv2:extensionData state:interface ;\n"
            << "\tlv2:port [\n";
        std::uint32_t index = 0;
        for (std::uint32_t id = 0; id < p.layout.inputs; ++id)
            AudioPort(out, index++, true, id, false);
        for (std::uint32_t id = 0; id < p.layout.outputs; ++id)
            AudioPort(out, index++, false, id, false);
        for (const Control& c : p.controls)
            ControlPort(out, index++, c);
        out << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:index " << index << " ;\n"
            << "\t\tlv2:symbol \"latency\" ;\n"
            << "\t\tlv2:name \"Latency\" ;\n"
            << "\t\tlv2:minimum 0 ;\n"
            << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
            << "\t\tlv2:designation lv2:latency ;\n"
            << "\t\tunits:unit units:frame\n"
            << "\t] .\n";
    }
    return out.str();
}

std::string PluginTableSource(const std::vector<PluginDescription>& plugins)
{
    auto cString = [](const std::string& text) {
        std::string s = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\')
                s += '\\';
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                s += buf;
            } else {
                s += static_cast<char>(c);
            }
        }
        return s + "\"";
    };
    std::ostringstream out;
    out << "// Generated from the qortech64 library at build time with the bundle's\n"
        << "// Turtle files: do not edit.\n"
        << "#include \"plugin_table.hpp\"\n\n"
        << "namespace qorlv2 {\n\n"
        << "const PluginRecord kPlugins[] = {\n";
    for (const PluginDescription& p : plugins) {
        char fp[32];
        std::snprintf(fp, sizeof fp, "0x%016llxull",
                      static_cast<unsigned long long>(Fingerprint(p.controls, p.layout)));
        out << "    {" << cString(p.uri) << ", " << cString(p.effect) << ", " << p.layout.inputs << ", "
            << p.layout.outputs << ", " << fp << ", " << p.granularity << "},\n";
    }
    out << "    {nullptr, nullptr, 0, 0, 0, 0},\n"
        << "};\n\n"
        << "} // namespace qorlv2\n";
    return out.str();
}

} // namespace qorlv2
