// Window position kept in an ini file.
#include "formplacement.h"

#include "platform/agenterror.h"
#include "platform/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// Turns a window position into two integer keys of one ini section and back. restore() and save()
// both go through filePath(), so they meet in the same file, and both do nothing with it while the
// placement is inactive or has no file name.
const QString LeftKey = QStringLiteral("Left");
const QString TopKey = QStringLiteral("Top");
// Marks a key as absent; the lowest 32-bit number serves because zero and ordinary negative
// coordinates are valid positions.
constexpr qint32 NoValue = qint32(0x80000000);
} // namespace

FormPlacement::FormPlacement(QObject *parent)
    : QObject(parent)
{
}

QString FormPlacement::filePath() const
{
    if (m_iniFileName.isEmpty() || !QFileInfo(m_iniFileName).isRelative())
        return m_iniFileName;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    return QDir(folder).filePath(m_iniFileName);
}

QPoint FormPlacement::restore(const QPoint &position) const
{
    if (!m_active || m_iniFileName.isEmpty())
        return position;
    const IniDocument ini = IniFile(filePath()).load();
    const qint32 left = ini.readInteger(m_iniSection, LeftKey, NoValue);
    const qint32 top = ini.readInteger(m_iniSection, TopKey, NoValue);
    // Half a position is not used: Left=10 without Top gives the caller's position unchanged.
    return left != NoValue && top != NoValue ? QPoint(left, top) : position;
}

void FormPlacement::save(const QPoint &position) const
{
    if (!m_active || m_iniFileName.isEmpty())
        return;
    const QString path = filePath();
    // Saving creates the file but not its folder, which may be missing on a first run.
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        // Both keys in one replacement of the file.
        IniFile ini(path);
        // Starting from the stored document keeps the file's other sections and keys.
        IniDocument doc = ini.load();
        doc.writeString(m_iniSection, LeftKey, QString::number(position.x()));
        doc.writeString(m_iniSection, TopKey, QString::number(position.y()));
        ini.save(doc);
    } catch (const Exception &) {
        // The position is a convenience; a read-only configuration folder is no failure.
    }
}
