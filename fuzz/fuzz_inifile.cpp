// Arbitrary bytes as ov.cfg, in memory: the text model must read what an
// independent scan of the same bytes reads, and one rewrite must produce
// exactly the file a plain reference writer produces and change no other
// key's value, except where the format itself cannot carry a value back
// (see reshaped()).

#include "initext.h"

#include <QByteArray>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "fuzz_inifile: %s %s\n", what, detail.c_str());
    std::abort();
}

void expect(bool ok, const char *what, const std::string &detail = {})
{
    if (!ok)
        fail(what, detail);
}

QByteArray qb(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }
std::string sb(const QByteArray &b) { return std::string(b.constData(), size_t(b.size())); }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string swapCase(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        else if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return s;
}

struct Line {
    enum Kind { Comment, Section, Key, Other } kind = Other;
    std::string text;
    std::string name;
    std::string value;
};

Line classify(std::string_view t, bool &inSection)
{
    Line l;
    l.text = std::string(t);
    if (t.front() == ';') {
        l.kind = Line::Comment;
    } else if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        l.kind = Line::Section;
        l.name = std::string(t.substr(1, t.size() - 2));
        inSection = true;
    } else if (inSection && t.find('=') != std::string_view::npos) {
        const size_t eq = t.find('=');
        std::string_view v = trim(t.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        l.kind = Line::Key;
        l.name = std::string(trim(t.substr(0, eq)));
        l.value = std::string(v);
    }
    return l;
}

// Line ends made uniform first, then split: a different road from the
// reader's single pass, to the same lines.
std::vector<Line> parse(std::string_view data)
{
    std::string flat;
    flat.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            flat += '\n';
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            flat += data[i];
        }
    }
    std::vector<Line> lines;
    bool inSection = false;
    size_t start = 0;
    while (start <= flat.size()) {
        size_t end = flat.find('\n', start);
        if (end == std::string::npos)
            end = flat.size();
        const std::string_view t = trim(std::string_view(flat).substr(start, end - start));
        if (!t.empty())
            lines.push_back(classify(t, inSection));
        start = end + 1;
    }
    return lines;
}

// How a single written line reads back on its own inside a section.
Line reread(const std::string &written)
{
    bool inSection = true;
    const std::string_view t = trim(written);
    return t.empty() ? Line() : classify(t, inSection);
}

std::string reference(const std::vector<Line> &lines, const std::string &s, const std::string &k, const std::string &v)
{
    const size_t n = lines.size();
    size_t header = n;
    for (size_t i = 0; i < n && header == n; ++i) {
        if (lines[i].kind == Line::Section && same(lines[i].name, s))
            header = i;
    }
    size_t end = n;
    size_t key = n;
    if (header < n) {
        for (end = header + 1; end < n && lines[end].kind != Line::Section; ++end) {
            if (key == n && lines[end].kind == Line::Key && same(lines[end].name, k))
                key = end;
        }
    }
    std::string out;
    bool sectionSeen = false;
    for (size_t i = 0; i <= n; ++i) {
        if (header < n && key == n && i == end)
            out += k + "=" + v + "\r\n";
        if (i == n)
            break;
        const Line &l = lines[i];
        if (l.kind == Line::Section) {
            if (sectionSeen)
                out += "\r\n";
            sectionSeen = true;
            out += "[" + l.name + "]\r\n";
        } else if (l.kind == Line::Key) {
            out += l.name + "=" + (i == key ? v : l.value) + "\r\n";
        } else {
            out += l.text + "\r\n";
        }
    }
    if (header == n)
        out += std::string(sectionSeen ? "\r\n" : "") + "[" + s + "]\r\n" + k + "=" + v + "\r\n";
    return out;
}

struct Key {
    std::string section;
    std::string name;
    std::string value;
};

// What ReadString can see: the first section of each name, its first key
// of each name.
std::vector<Key> visibleKeys(const std::vector<Line> &lines)
{
    std::vector<Key> keys;
    std::vector<std::string> sections;
    bool counts = false;
    std::string current;
    for (const Line &l : lines) {
        if (l.kind == Line::Section) {
            counts = true;
            for (const std::string &seen : sections)
                counts = counts && !same(seen, l.name);
            if (counts)
                sections.push_back(l.name);
            current = l.name;
        } else if (l.kind == Line::Key && counts) {
            bool first = true;
            for (const Key &k : keys)
                first = first && !(same(k.section, current) && same(k.name, l.name));
            if (first)
                keys.push_back({current, l.name, l.value});
        }
    }
    return keys;
}

// The writer adds no quotes, so a value that reads with blanks at its ends
// or that is itself quoted reads differently once written back, and a key
// line such as '[a="b]"' even becomes the section header '[a=b]'. Such
// losses are the format's, not the writer's: after a reshaping only the
// exact bytes are checked, otherwise each key against how it reads back.
bool reshaped(const std::vector<Line> &lines)
{
    for (const Line &l : lines) {
        if (l.kind == Line::Key && reread(l.name + "=" + l.value).kind != Line::Key)
            return true;
    }
    return false;
}

// Every key reads back the same once written.
bool lossless(const std::vector<Line> &lines)
{
    for (const Line &l : lines) {
        if (l.kind == Line::Key && reread(l.name + "=" + l.value).value != l.value)
            return false;
    }
    return true;
}

const char *const kSentinel = "\x01<absent>";

std::string readKey(const std::string &content, const Key &k)
{
    return sb(IniText::readString(qb(content), qb(k.section), qb(k.name), kSentinel));
}

std::string slice(const std::string &from, uint8_t at, uint8_t length)
{
    if (from.empty())
        return {};
    const size_t start = at % from.size();
    return from.substr(start, length % 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const uint8_t mode = fdp.ConsumeIntegral<uint8_t>();
    const uint16_t pick = fdp.ConsumeIntegral<uint16_t>();
    const uint8_t at[3] = {fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>()};
    const uint8_t length[3] = {fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>()};
    const std::string original = fdp.ConsumeRemainingBytesAsString();

    const std::vector<Line> lines = parse(original);
    const std::vector<Key> keys = visibleKeys(lines);

    // Keys of a later section of the same name, later keys of the same
    // name, keys before any section: none of them may be seen.
    std::string current;
    for (const Line &l : lines) {
        if (l.kind == Line::Section)
            current = l.name;
        if (l.kind != Line::Key && l.kind != Line::Other)
            continue;
        const std::string name = l.kind == Line::Key ? l.name : std::string(trim(l.text.substr(0, l.text.find('='))));
        std::string expected = kSentinel;
        for (const Key &k : keys) {
            if (same(k.section, current) && same(k.name, name))
                expected = k.value;
        }
        expect(readKey(original, {current, name, {}}) == expected, "sees a hidden key", current + "/" + name);
    }
    for (const Key &k : keys) {
        expect(readKey(original, k) == k.value, "reads wrongly", k.section + "/" + k.name);
        const Key swapped{swapCase(k.section), swapCase(k.name), k.value};
        expect(readKey(original, swapped) == k.value, "a-z case matters for", k.section + "/" + k.name);
        expect(readKey(original, {k.section, "\x02", {}}) == kSentinel, "finds a key that cannot exist");
    }

    // What to write: a key the file has, in either case, or a new key or section.
    static const char *const fixed[] = {"1", "0", "", "x]", " a ", "\"q\"", "v=w", "\xE4", ";c", "[s", "K"};
    auto text = [&](int i) {
        return (mode & (0x10 << i)) ? std::string(fixed[at[i] % std::size(fixed)]) : slice(original, at[i], length[i]);
    };
    const std::string value = text(0);
    std::string section;
    std::string ident;
    const int kind = keys.empty() ? 3 : mode & 3;
    if (kind <= 1) {
        const Key &k = keys[pick % keys.size()];
        section = kind == 0 ? k.section : swapCase(k.section);
        ident = kind == 0 ? k.name : swapCase(k.name);
    } else if (kind == 2) {
        section = keys[pick % keys.size()].section;
        ident = text(1);
    } else {
        section = text(2);
        ident = text(1);
    }

    const std::string written = sb(IniText::rewrite(qb(original), qb(section), qb(ident), qb(value)));
    expect(written == reference(lines, section, ident, value), "bytes differ from the reference writer");

    // The written line as the file now holds it: the found name, or the new.
    std::string writtenName = ident;
    for (const Key &k : keys) {
        if (same(k.section, section) && same(k.name, ident))
            writtenName = k.name;
    }
    const std::string writtenLine = writtenName + "=" + value;
    const bool breaksLines = (section + writtenLine).find_first_of("\r\n") != std::string::npos;
    const Line back = reread(writtenLine);
    if (breaksLines || back.kind == Line::Section || reshaped(lines))
        return 0; // lines or sections moved: only the exact bytes above hold

    const bool writtenReadable = back.kind == Line::Key && back.name == writtenName;
    for (const Key &k : keys) {
        if (same(k.section, section) && same(k.name, ident))
            continue;
        const std::string expected = reread(k.name + "=" + k.value).value;
        expect(readKey(written, k) == expected, "write changed another key", k.section + "/" + k.name);
    }
    if (!writtenReadable)
        return 0;
    expect(readKey(written, {section, ident, {}}) == back.value, "written key does not read back", section + "/" + ident);

    // The writer's own output goes through it again as any file does,
    // and without lossy values it is left as it is.
    const std::vector<Line> now = parse(written);
    const std::string again = sb(IniText::rewrite(qb(written), qb(section), qb(ident), qb(value)));
    expect(again == reference(now, section, ident, value), "second write differs from the reference writer");
    if (lossless(lines) && back.value == value)
        expect(again == written, "second identical write changed the file");
    return 0;
}
