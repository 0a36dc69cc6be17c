// Ini files with the private-profile rules.
#include "inifile.h"

#include "agenterror.h"
#include "strconv.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Treats an ini file as a list of text lines and edits it in place, so comments, blank lines and
// order survive a rewrite. IniDocument finds a section's header line and walks from there to the
// next header, with no index to keep in step. IniFile holds just the path: its reads load the
// whole file afresh, and its single writes load, change one entry and replace the file. Changes
// that belong together should share one load() and one save().
constexpr int MaxValueLength = 1023;

// "[name]" gives name (trimmed); anything else gives nothing.
std::optional<QString> sectionName(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    // Text after the bracket is ignored: in "[ A ] x" the bracket is at 4, so three characters are
    // taken and trimmed to "A". Without a closing bracket the line is no header and does not end
    // the section before it.
    const int close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

bool isComment(const QString &line)
{
    return line.trimmed().startsWith(QLatin1Char(';'));
}

// The key of a "key=value" line, trimmed; nothing for other lines.
std::optional<QString> keyOf(const QString &line)
{
    if (isComment(line))
        return std::nullopt;
    const int eq = line.indexOf(QLatin1Char('='));
    // Only a missing sign disqualifies the line; "=x" is an entry with an empty key.
    if (eq < 0)
        return std::nullopt;
    return line.left(eq).trimmed();
}

QString valueOf(const QString &line)
{
    // The first equals sign splits the line, so "a=b=c" has the value "b=c". Callers have already
    // found a key, so the sign is there.
    QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    // One matching pair of quotes comes off after trimming, which lets a quoted value keep its
    // outer blanks. The length check keeps a lone quote, which is its own first and last
    // character, as the value.
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value.left(MaxValueLength);
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniDocument IniDocument::fromBytes(const QByteArray &data)
{
    IniDocument doc;
    QString text = QString::fromLocal8Bit(data);
    // A single "\r\n" anywhere keeps the document's initial line end, and toBytes() then writes
    // that for all lines, so a mixed file comes out uniform.
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        doc.m_lineEnd = QStringLiteral("\n");
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    doc.m_lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty rest. toBytes() ends each line itself, so keeping
    // the rest would add a blank line at every rewrite. Empty data leaves no lines at all.
    if (!doc.m_lines.isEmpty() && doc.m_lines.last().isEmpty())
        doc.m_lines.removeLast();
    return doc;
}

QByteArray IniDocument::toBytes() const
{
    QString text;
    for (const QString &line : m_lines)
        text += line + m_lineEnd;
    return text.toLocal8Bit();
}

int IniDocument::sectionLine(const QString &section) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines.at(i));
        // When a section name occurs twice, the first one is read and written; sections() still
        // lists both.
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

int IniDocument::sectionEnd(int headerLine) const
{
    // Points after the last non-blank line: with the header at 0, an entry at 1, a blank at 2 and
    // the next header at 3 the result is 2, so a new entry lands before the separating blank. An
    // empty section gives the line after its header.
    int end = headerLine + 1;
    for (int i = headerLine + 1; i < m_lines.size() && !sectionName(m_lines.at(i)); ++i) {
        if (!m_lines.at(i).trimmed().isEmpty())
            end = i + 1;
    }
    return end;
}

bool IniDocument::hasSection(const QString &section) const
{
    return sectionLine(section) >= 0;
}

QList<IniSection> IniDocument::sections() const
{
    QList<IniSection> result;
    for (const QString &line : m_lines) {
        if (const auto name = sectionName(line)) {
            result.append({*name, {}});
            continue;
        }
        const auto key = keyOf(line);
        // Entries above the first header belong to no section and are skipped.
        if (key && !result.isEmpty())
            result.last().entries.append({*key, valueOf(line)});
    }
    return result;
}

std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    const int header = sectionLine(section);
    if (header < 0)
        return std::nullopt;
    for (int i = header + 1; i < m_lines.size() && !sectionName(m_lines.at(i)); ++i) {
        const auto name = keyOf(m_lines.at(i));
        if (name && sameName(*name, key))
            return valueOf(m_lines.at(i));
    }
    return std::nullopt;
}

QString IniDocument::readString(const QString &section, const QString &key, const QString &fallback) const
{
    // The fallback is for a missing key only: "Key=" yields an empty string. It is cut to the same
    // length as a stored value.
    return value(section, key).value_or(fallback.left(MaxValueLength));
}

qint32 IniDocument::readInteger(const QString &section, const QString &key, qint32 fallback) const
{
    const auto text = value(section, key);
    return text ? strToIntDef(*text, fallback) : fallback;
}

bool IniDocument::readBool(const QString &section, const QString &key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniDocument::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString entry = key + QLatin1Char('=') + value;
    const int header = sectionLine(section);
    if (header < 0) {
        // Sets the new section off with a blank line, unless the file is empty or already ends in
        // one.
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines.append(QString());
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(entry);
        return;
    }
    for (int i = header + 1; i < m_lines.size() && !sectionName(m_lines.at(i)); ++i) {
        const auto name = keyOf(m_lines.at(i));
        if (name && sameName(*name, key)) {
            // The whole line gives way, so the key takes the caller's spelling and old quotes or
            // spacing are gone.
            m_lines[i] = entry;
            return;
        }
    }
    m_lines.insert(sectionEnd(header), entry);
}

IniFile::IniFile(const QString &path)
    : m_path(path)
{
}

IniDocument IniFile::load() const
{
    QFile file(m_path);
    // A file that does not exist reads as an empty document: readers get their fallbacks, and a
    // first write starts from nothing.
    if (!file.open(QIODevice::ReadOnly))
        return IniDocument();
    return IniDocument::fromBytes(file.readAll());
}

QString IniFile::readString(const QString &section, const QString &key, const QString &fallback) const
{
    return load().readString(section, key, fallback);
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 fallback) const
{
    return load().readInteger(section, key, fallback);
}

bool IniFile::readBool(const QString &section, const QString &key, bool fallback) const
{
    return load().readBool(section, key, fallback);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    IniDocument doc = load();
    doc.writeString(section, key, value);
    save(doc);
}

void IniFile::save(const IniDocument &doc)
{
    QSaveFile file(m_path);
    // QSaveFile writes a temporary file and renames it at commit(), so a failed write leaves the
    // old file whole. Where the folder allows no new file, the fallback writes straight into the
    // existing one, without that protection.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(doc.toBytes()) < 0 || !file.commit())
        throw IniFileException(QStringLiteral("Unable to write to ") + m_path);
}

void IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
