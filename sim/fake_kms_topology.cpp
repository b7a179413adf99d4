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

// Works in two stages: the lines fill a local topology, then the collected references are looked
// up. An encoder may therefore name a CRTC that a later line defines. *out is assigned only after
// both stages pass, and error may be null. Text without any objects is accepted and gives empty
// lists.
bool fake_kms_parse_topology(const std::string& text, FakeKmsTopology* out, std::string* error)
{
    FakeKmsTopology t;
    t.pitch_align = 64;
    // One set for all kinds: "crtc 40" followed by "plane 40" is refused as a duplicate.
    std::set<uint32_t> ids;
    // A reference waiting for the second stage, with the line it came from so that a late error
    // can still point there.
    struct Ref {
        int line;
        uint32_t id;
        const char* kind;
    };
    std::vector<Ref> crtc_refs;
    std::vector<Ref> encoder_refs;
    std::stringstream in(text);
    std::string raw;
    int lineno = 0;
    // Captures lineno by reference, so the message carries its value at the time of the call. It
    // returns false so that callers can report and leave in one statement.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        lineno++;
        // A '#' starts a comment anywhere in the line, even inside a word. A line left without
        // words is skipped but still counted.
        size_t hash = raw.find('#');
        if (hash != std::string::npos)
            raw.erase(hash);
        std::stringstream ls(raw);
        std::vector<std::string> words;
        for (std::string w; ls >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        const std::string& kind = words[0];
        if (kind == "pitch_align") {
            uint32_t v = 0;
            if (words.size() != 2 || !parse_number(words[1], &v) || v < 1 || v > 4096)
                return fail("pitch_align needs one number from 1 to 4096");
            t.pitch_align = v;
            continue;
        }
        if (kind != "crtc" && kind != "encoder" && kind != "connector" && kind != "plane")
            return fail("unknown object \"" + kind + "\"");
        uint32_t id = 0;
        // Zero is refused as an id because crtc=0 and encoder=0 mean "not attached" below.
        if (words.size() < 2 || !parse_number(words[1], &id) || id == 0)
            return fail(kind + " needs a non-zero id");
        if (!ids.insert(id).second)
            return fail("id " + std::to_string(id) + " used twice");
        size_t first_attr = 2;
        // One candidate of each kind is prepared, and only the one matching the line's kind is
        // stored at the end of the pass.
        FakeKmsConnector conn{id, false, {}, 0};
        FakeKmsPlane plane{id, FAKE_KMS_PLANE_OVERLAY, 0};
        FakeKmsEncoder enc{id, 0, 0};
        if (kind == "connector" || kind == "plane") {
            if (words.size() < 3)
                return fail(kind + " needs its " + (kind == "connector" ? "connection state" : "type"));
            const std::string& w = words[2];
            if (kind == "connector" && (w == "connected" || w == "disconnected"))
                conn.connected = w == "connected";
            else if (kind == "plane" && w == "primary")
                plane.type = FAKE_KMS_PLANE_PRIMARY;
            else if (kind == "plane" && w == "overlay")
                plane.type = FAKE_KMS_PLANE_OVERLAY;
            else if (kind == "plane" && w == "cursor")
                plane.type = FAKE_KMS_PLANE_CURSOR;
            else
                return fail("bad " + std::string(kind == "connector" ? "connection state" : "plane type") + " \"" + w +
                            "\"");
            first_attr = 3;
        }
        // Attributes may come in any order, and a repeated number key keeps its last value.
        // "encoder 45 possible=0x1 crtc=40" sets the mask and then the CRTC.
        for (size_t i = first_attr; i < words.size(); i++) {
            size_t eq = words[i].find('=');
            if (eq == std::string::npos)
                return fail("expected key=value, got \"" + words[i] + "\"");
            std::string key = words[i].substr(0, eq);
            std::string val = words[i].substr(eq + 1);
            uint32_t num = 0;
            // The number is parsed within the condition, so a malformed one such as "crtc=abc"
            // falls through to the "bad attribute" error.
            if (kind == "encoder" && key == "crtc" && parse_number(val, &num)) {
                enc.crtc_id = num;
                if (num)
                    crtc_refs.push_back({lineno, num, "crtc"});
            } else if ((kind == "encoder" || kind == "plane") && key == "possible" && parse_number(val, &num)) {
                (kind == "encoder" ? enc.possible_crtcs : plane.possible_crtcs) = num;
            } else if (kind == "connector" && key == "encoder" && parse_number(val, &num)) {
                conn.encoder_id = num;
                if (num)
                    encoder_refs.push_back({lineno, num, "encoder"});
            } else if (kind == "connector" && key == "modes") {
                if (!parse_modes(val, &conn.modes))
                    return fail("bad mode list \"" + val + "\" (WxH[@HZ],...)");
            } else {
                return fail("bad attribute \"" + words[i] + "\" for " + kind);
            }
        }
        if (kind == "crtc") {
            if (words.size() != 2)
                return fail("crtc takes no attributes");
            t.crtcs.push_back({id});
        } else if (kind == "encoder") {
            t.encoders.push_back(enc);
        } else if (kind == "connector") {
            t.connectors.push_back(conn);
        } else {
            t.planes.push_back(plane);
        }
    }
    // Every reference names an object of its kind; the CRTCs are checked
    // first, each list in file order.
    auto resolved = [&](const std::vector<Ref>& refs, const auto& objects) {
        for (const Ref& r : refs) {
            if (std::none_of(objects.begin(), objects.end(), [&r](const auto& o) { return o.id == r.id; })) {
                // After the loop lineno is that of the last line, so it is set back to the line
                // holding the reference before fail() uses it.
                lineno = r.line;
                return fail(std::string("no ") + r.kind + " " + std::to_string(r.id));
            }
        }
        return true;
    };
    if (!resolved(crtc_refs, t.crtcs) || !resolved(encoder_refs, t.encoders))
        return false;
    *out = t;
    return true;
}
