// Keeps a window's position (not its size or state) in an ini file between runs.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

class FormPlacement : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Active READ active WRITE setActive)
    Q_PROPERTY(QString IniFileName READ iniFileName WRITE setIniFileName)
    Q_PROPERTY(QString IniSection READ iniSection WRITE setIniSection)

public:
    explicit FormPlacement(QObject *parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    QString iniFileName() const { return m_iniFileName; }
    void setIniFileName(const QString &name) { m_iniFileName = name; }
    QString iniSection() const { return m_iniSection; }
    void setIniSection(const QString &section) { m_iniSection = section; }

    // A bare file name lives in the user's configuration folder.
    QString filePath() const;

    // The stored position, when one is stored and the placement is active; otherwise position.
    QPoint restore(const QPoint &position) const;
    // Stores the window's position; nothing when inactive. Write errors are ignored.
    void save(const QPoint &position) const;

private:
    bool m_active = true;
    QString m_iniFileName;
    QString m_iniSection;
};
