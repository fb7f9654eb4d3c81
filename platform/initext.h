#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The text of an INI file as the engine reads and writes it: bytes only, no
// file access, so it can be checked and fuzzed in memory.
//
//  - Lines end at CR, LF or CR LF; blanks (codes 0 to 32) around lines,
//    names and values do not count, nor does one pair of quotes round a value.
//  - Names match with only a-z folded; the first section and the first key
//    of a name count.
namespace IniText {

// The value of `ident` in `section`, or `defaultValue` when either is missing.
QByteArray readString(QByteArrayView content, QByteArrayView section, QByteArrayView ident,
                      const QByteArray &defaultValue);

// The whole file written back with one key set: CR LF line ends, one empty
// line between sections, comments and other lines kept where they were. A
// missing key goes last in its section, a missing section last in the file.
QByteArray rewrite(QByteArrayView old, QByteArrayView section, QByteArrayView ident, QByteArrayView value);

} // namespace IniText
