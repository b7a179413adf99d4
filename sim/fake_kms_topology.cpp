// fake_kms: the default topology and the text form of a topology
// (docs/pc-build.md, "Topology file").
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>

#include "sim/fake_kms.h"

namespace {

// Reads all of s as an unsigned 32-bit number. Base 0 lets the prefix decide, so "0x10" is 16 and
// "010" is 8. *out is written only on success, which lets callers preset a default.
bool parse_number(const std::string& s, uint32_t* out)
{
    // strtoull would stop at once on an empty string with *end already '\0', and the text would
    // pass as 0.
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would come
    // out as 1. Hence the look at the first character.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX || s[0] == '-' || s[0] == '+')
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Appends one mode per comma-separated item: "1920x1080@50,800x600" gives 1920x1080 at 50 and
// 800x600 at the preset 60. Modes before a bad item stay in *out, so the caller has to drop the
// list on failure.
bool parse_modes(const std::string& s, std::vector<FakeKmsMode>* out)
{
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        FakeKmsMode m{0, 0, 60};
        size_t x = item.find('x');
        if (x == std::string::npos)
            return false;
        size_t at = item.find('@', x);
        std::string w = item.substr(0, x);
        // For "1280x720@50", x is 4 and at is 8, so the height is the 3 characters "720". Without
        // an '@' the height runs to the end of the item.
        std::string h = item.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1);
        if (!parse_number(w, &m.hdisplay) || !parse_number(h, &m.vdisplay))
            return false;
        if (at != std::string::npos && !parse_number(item.substr(at + 1), &m.vrefresh))
            return false;
        if (m.hdisplay == 0 || m.vdisplay == 0 || m.hdisplay > 65535 || m.vdisplay > 65535 || m.vrefresh == 0)
            return false;
        out->push_back(m);
    }
    return !out->empty();
}

}  // namespace

// The ids tie the objects together: connector 50 is on encoder 45, which is on CRTC 40. A changed
// id has to be changed in the object that refers to it too, as nothing here checks the links.
FakeKmsTopology fake_kms_default_topology()
{
    FakeKmsTopology t;
    t.crtcs = {{40}};
    t.encoders = {{45, 40, 0x1}};
    t.connectors = {{50, true, {{1920, 1080, 60}, {1280, 720, 60}, {800, 600, 60}}, 45}};
    t.planes = {{31, FAKE_KMS_PLANE_PRIMARY, 0x1}};
    t.pitch_align = 64;
    return t;
}

namespace {

struct Ref {
    int line;
    uint32_t id;
    const char* kind;
};

// A topology as its lines are read: the objects so far and the references
// that are checked once every line is in.
struct Reading {
    FakeKmsTopology t;
    std::set<uint32_t> ids;
    std::vector<Ref> crtcRefs, encoderRefs;
    int line = 0;
};

// What one line gives a handler: its id (0 for pitch_align), the word chosen
// of the row's alternatives ("connected", "primary"; empty when it has none)
// and its number (pitch_align).
struct LineStart {
    uint32_t id;
    std::string choice;
    uint32_t number;
};

bool add_pitch_align(Reading& r, const LineStart& l, std::string* why)
{
    if (l.number < 1 || l.number > 4096) {
        *why = "pitch_align needs one number from 1 to 4096";
        return false;
    }
    r.t.pitch_align = l.number;
    return true;
}

bool add_crtc(Reading& r, const LineStart& l, std::string*)
{
    r.t.crtcs.push_back({l.id});
    return true;
}

bool add_encoder(Reading& r, const LineStart& l, std::string*)
{
    r.t.encoders.push_back({l.id, 0, 0});
    return true;
}

bool add_connector(Reading& r, const LineStart& l, std::string*)
{
    r.t.connectors.push_back({l.id, l.choice == "connected", {}, 0});
    return true;
}

bool add_plane(Reading& r, const LineStart& l, std::string*)
{
    FakeKmsPlaneType type = l.choice == "primary"  ? FAKE_KMS_PLANE_PRIMARY
                            : l.choice == "cursor" ? FAKE_KMS_PLANE_CURSOR
                                                   : FAKE_KMS_PLANE_OVERLAY;
    r.t.planes.push_back({l.id, type, 0});
    return true;
}

// The attributes, each of the objects that the syntax gives it to, on the
// object its line has just added.
bool set_attribute(Reading& r, const std::string& kind, const std::string& key, const std::string& value,
                   std::string* why)
{
    uint32_t n = 0;
    if (key == "modes") {
        if (!parse_modes(value, &r.t.connectors.back().modes)) {
            *why = "bad mode list \"" + value + "\" (WxH[@HZ],...)";
            return false;
        }
        return true;
    }
    if (!parse_number(value, &n)) {
        *why = "bad attribute \"" + key + "=" + value + "\" for " + kind;
        return false;
    }
    if (key == "possible") {
        (kind == "encoder" ? r.t.encoders.back().possible_crtcs : r.t.planes.back().possible_crtcs) = n;
    } else if (key == "crtc") {
        r.t.encoders.back().crtc_id = n;
        if (n)
            r.crtcRefs.push_back({r.line, n, "crtc"});
    } else if (key == "encoder") {
        r.t.connectors.back().encoder_id = n;
        if (n)
            r.encoderRefs.push_back({r.line, n, "encoder"});
    }
    return true;
}

// The lines of the text form, one row a kind. `arguments` is the syntax
// after the name: ID a non-zero id, unique over all objects; N a number;
// a|b one of those words (its meaning named by `choiceName`); [key=...] an
// attribute, which may come in any order. `help` is the note that
// docs/pc-build.md gives the line, if any.
struct TopologyLine {
    const char* name;
    const char* arguments;
    const char* choiceName;
    bool (*add)(Reading& r, const LineStart& l, std::string* why);
    const char* help;
};

const TopologyLine topologyLines[] = {
    {"pitch_align", "N", nullptr, add_pitch_align, "default 64; 1 to 4096"},
    {"crtc", "ID", nullptr, add_crtc, nullptr},
    {"encoder", "ID [crtc=ID] [possible=MASK]", nullptr, add_encoder, nullptr},
    {"connector", "ID connected|disconnected [encoder=ID] [modes=WxH[@HZ],...]", "connection state", add_connector,
     nullptr},
    {"plane", "ID primary|overlay|cursor [possible=MASK]", "plane type", add_plane, nullptr},
};

std::vector<std::string> words_of(const std::string& text)
{
    std::stringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// One line's words, after its name, read by its row.
bool read_line(Reading& r, const TopologyLine& row, const std::vector<std::string>& words, std::string* why)
{
    const std::string kind = row.name;
    LineStart l{0, "", 0};
    size_t at = 1;
    std::vector<std::string> attributes;
    for (const std::string& part : words_of(row.arguments)) {
        if (part.front() == '[') {
            attributes.push_back(part.substr(1, part.find('=') - 1));
            continue;
        }
        bool have = at < words.size();
        if (part == "ID") {
            if (!have || !parse_number(words[at], &l.id) || l.id == 0) {
                *why = kind + " needs a non-zero id";
                return false;
            }
            if (!r.ids.insert(l.id).second) {
                *why = "id " + std::to_string(l.id) + " used twice";
                return false;
            }
        } else if (part == "N") {
            if (!have || !parse_number(words[at], &l.number) || at + 1 != words.size()) {
                *why = kind + " needs one number";
                return false;
            }
        } else {
            if (!have) {
                *why = kind + " needs its " + row.choiceName;
                return false;
            }
            if (("|" + part + "|").find("|" + words[at] + "|") == std::string::npos) {
                *why = std::string("bad ") + row.choiceName + " \"" + words[at] + "\"";
                return false;
            }
            l.choice = words[at];
        }
        at++;
    }
    if (!row.add(r, l, why))
        return false;
    for (; at < words.size(); at++) {
        size_t eq = words[at].find('=');
        std::string key = words[at].substr(0, eq);
        if (eq == std::string::npos || std::find(attributes.begin(), attributes.end(), key) == attributes.end()) {
            *why = "bad attribute \"" + words[at] + "\" for " + kind;
            return false;
        }
        if (!set_attribute(r, kind, key, words[at].substr(eq + 1), why))
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> fake_kms_topology_syntax()
{
    std::vector<std::string> lines;
    for (const TopologyLine& row : topologyLines)
        lines.push_back(std::string(row.name) + " " + row.arguments +
                        (row.help ? std::string(" (") + row.help + ")" : ""));
    return lines;
}

bool fake_kms_parse_topology(const std::string& text, FakeKmsTopology* out, std::string* error)
{
    Reading r;
    r.t.pitch_align = 64;
    std::stringstream in(text);
    std::string why;
    auto fail = [&]() {
        if (error)
            *error = "line " + std::to_string(r.line) + ": " + why;
        return false;
    };
    for (std::string raw; std::getline(in, raw);) {
        r.line++;
        std::vector<std::string> words = words_of(raw.substr(0, raw.find('#')));
        if (words.empty())
            continue;
        const TopologyLine* row = nullptr;
        for (const TopologyLine& t : topologyLines)
            if (words[0] == t.name)
                row = &t;
        if (!row) {
            why = "unknown object \"" + words[0] + "\"";
            return fail();
        }
        if (!read_line(r, *row, words, &why))
            return fail();
    }
    // Every reference names an object of its kind; the CRTCs are checked
    // first, each list in file order.
    auto resolved = [&](const std::vector<Ref>& refs, const auto& objects) {
        for (const Ref& ref : refs) {
            if (std::none_of(objects.begin(), objects.end(), [&ref](const auto& o) { return o.id == ref.id; })) {
                r.line = ref.line;
                why = std::string("no ") + ref.kind + " " + std::to_string(ref.id);
                return false;
            }
        }
        return true;
    };
    if (!resolved(r.crtcRefs, r.t.crtcs) || !resolved(r.encoderRefs, r.t.encoders))
        return fail();
    *out = r.t;
    return true;
}
