/*
 * Parses and rewrites INI text in one forward pass. LineReader splits the bytes at CR, LF or CR
 * LF, skips blank lines, and classifies each trimmed line as a section header, a key or other
 * text, handing out views into the caller's buffer. readString stops at the end of the first
 * matching section. rewrite emits every line again with CR LF ends, replacing or appending the one
 * key. A key line counts only after the first header, so text above all sections passes through
 * unchanged.
 */
#include "initext.h"

#include <cstring>

namespace {

// Codes 0 to 32 count as blank, so tabs and control bytes are trimmed too; the unsigned cast keeps
// bytes 128 and above out.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

// The engine folds a-z only; Latin-1 letters are different names to it.
char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Lengths must match first; then "Main" and "MAIN" match, but a byte above 127 matches only
// itself.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

struct Line {
    enum Kind { Section, Key, Other };
    Kind kind = Other;
    QByteArrayView text;  // trimmed; comments and non-key lines are written back as this
    QByteArrayView name;
    QByteArrayView value; // trimmed and unquoted
};

// Walks the file line by line without copying it: the writer must stay
// linear and within a small multiple of the file size, even at 10 MB.
class LineReader {
public:
    explicit LineReader(QByteArrayView data) : p_(data.data()), end_(data.data() + data.size()) {}

    bool next(Line &line)
    {
        while (p_ < end_) {
            const char *begin = p_;
            const char *end = begin;
            while (end < end_ && *end != '\r' && *end != '\n')
                ++end;
            p_ = end;
            if (p_ < end_)
                p_ += (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ? 2 : 1;
            const QByteArrayView text = trimmed(QByteArrayView(begin, end - begin));
            // Blank lines are dropped here, so rewrite never copies them; it adds its own empty
            // line between sections.
            if (text.isEmpty())
                continue;
            classify(text, line);
            return true;
        }
        return false;
    }

private:
    void classify(QByteArrayView text, Line &line)
    {
        line = Line();
        line.text = text;
        // A line starting with ';' stays Other even if it also looks like a header or key.
        if (text.front() == ';')
            return;
        // The name between the brackets is not trimmed, so "[ Main ]" does not match "Main".
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            line.kind = Line::Section;
            line.name = text.sliced(1, text.size() - 2);
            inSection_ = true;
            return;
        }
        // Before the first header nothing is a key, so such lines are kept as Other text.
        if (!inSection_)
            return;
        // The first '=' splits, so "a=b=c" gives name "a" and value "b=c".
        const void *eq = std::memchr(text.data(), '=', size_t(text.size()));
        if (!eq)
            return;
        const qsizetype at = static_cast<const char *>(eq) - text.data();
        line.kind = Line::Key;
        line.name = trimmed(text.first(at));
        QByteArrayView value = trimmed(text.sliced(at + 1));
        // Only one outer pair of quotes is dropped, and a lone quote is kept because two bytes are
        // needed.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        line.value = value;
    }

    const char *p_;
    const char *end_;
    bool inSection_ = false;
};

void appendLine(QByteArray &out, QByteArrayView text)
{
    out.append(text);
    out.append("\r\n", 2);
}

void appendKey(QByteArray &out, QByteArrayView name, QByteArrayView value)
{
    out.append(name);
    out.append('=');
    out.append(value);
    out.append("\r\n", 2);
}

} // namespace

namespace IniText {

QByteArray readString(QByteArrayView content, QByteArrayView section, QByteArrayView ident,
                      const QByteArray &defaultValue)
{
    LineReader reader(content);
    Line line;
    bool inTarget = false;
    while (reader.next(line)) {
        if (line.kind == Line::Section) {
            if (inTarget)
                break; // a later section of the same name does not count
            // Only the first matching header sets inTarget, and the break above ends the search at
            // the next header.
            inTarget = sameName(line.name, section);
        } else if (inTarget && line.kind == Line::Key && sameName(line.name, ident)) {
            // The value is copied because the views point into content.
            return line.value.toByteArray();
        }
    }
    return defaultValue;
}

QByteArray rewrite(QByteArrayView old, QByteArrayView section, QByteArrayView ident, QByteArrayView value)
{
    QByteArray out;
    // Line ends may grow to CR LF; one reserve covers the usual case.
    out.reserve(old.size() + old.size() / 8 + section.size() + ident.size() + value.size() + 16);
    LineReader reader(old);
    Line line;
    bool anySection = false;
    bool inTarget = false;
    bool targetSeen = false;
    bool done = false;
    while (reader.next(line)) {
        switch (line.kind) {
        case Line::Section:
            // A new header reached with the key still unset means the key was missing, so it goes
            // last in the target section, before the empty line.
            if (inTarget && !done) {
                appendKey(out, ident, value);
                done = true;
            }
            if (anySection)
                out.append("\r\n", 2);
            anySection = true;
            // A later section with the same name gets inTarget false, so its keys stay as they
            // were.
            inTarget = !targetSeen && sameName(line.name, section);
            targetSeen = targetSeen || inTarget;
            appendLine(out, line.text);
            break;
        case Line::Key:
            // Only the first key of the name is replaced; the name keeps the spelling it had in
            // the file.
            if (inTarget && !done && sameName(line.name, ident)) {
                appendKey(out, line.name, value);
                done = true;
            } else {
                // Every other key is normalised to name=value, losing outer quotes and the blanks
                // around '='.
                appendKey(out, line.name, line.value);
            }
            break;
        case Line::Other:
            appendLine(out, line.text);
            break;
        }
    }
    if (inTarget && !done)
        appendKey(out, ident, value);
    // No section matched, so one is appended; an empty old text gives "[S]\r\nk=v\r\n".
    if (!targetSeen) {
        if (anySection)
            out.append("\r\n", 2);
        out.append('[');
        out.append(section);
        out.append("]\r\n", 3);
        appendKey(out, ident, value);
    }
    return out;
}

} // namespace IniText
