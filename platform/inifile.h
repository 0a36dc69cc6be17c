// Ini files with the rules of the Windows private-profile functions: section and key names
// without regard to case, first match wins, blanks and one pair of enclosing quotes removed,
// values cut at 1023 characters, ";" comment lines, CR LF or LF line ends. Writing a key keeps
// every other line as it was and creates the section or file when missing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// One key line of an ini file as written: its name trimmed, its value as value() reads it.
struct IniEntry
{
    QString key;
    QString value;
};

// One section header of an ini file and the key lines under it, in file order.
struct IniSection
{
    QString name;
    QList<IniEntry> entries;
};

// The parsed text of an ini file, kept line by line so that writing changes only one line.
class IniDocument
{
public:
    IniDocument() = default;
    static IniDocument fromBytes(const QByteArray &data);
    QByteArray toBytes() const;

    std::optional<QString> value(const QString &section, const QString &key) const;
    bool hasSection(const QString &section) const;
    // Every section header and its key lines in file order, repeated names included (only the first
    // of a name counts for the reads); key lines before the first header belong to no section and
    // are left out.
    QList<IniSection> sections() const;

    QString readString(const QString &section, const QString &key, const QString &fallback) const;
    qint32 readInteger(const QString &section, const QString &key, qint32 fallback) const;
    bool readBool(const QString &section, const QString &key, bool fallback) const;

    void writeString(const QString &section, const QString &key, const QString &value);

private:
    int sectionLine(const QString &section) const; // -1 when absent
    int sectionEnd(int headerLine) const;          // first line after the section's last key line

    QStringList m_lines;
    QString m_lineEnd = QStringLiteral("\r\n");
};

// An ini file on disk: every read and write goes to the file, as the private-profile functions do.
class IniFile
{
public:
    explicit IniFile(const QString &path);
    const QString &fileName() const { return m_path; }

    // The file's content now; an empty document when it cannot be read.
    IniDocument load() const;

    QString readString(const QString &section, const QString &key, const QString &fallback) const;
    qint32 readInteger(const QString &section, const QString &key, qint32 fallback) const;
    bool readBool(const QString &section, const QString &key, bool fallback) const;

    // Raise IniFileException "Unable to write to " + path when the file cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value);
    void writeBool(const QString &section, const QString &key, bool value);
    // Writes doc as the file's whole content, in one replacement; raises as the writes do.
    void save(const IniDocument &doc);

private:
    QString m_path;
};
