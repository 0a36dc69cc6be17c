// nmcli calls of the NetworkManager binding, each waited for by the pumping wait, the parsing of their terse output, and
// the binding's process-wide state: connection handles and passwords kept for this process.
#pragma once

#include "rasapi.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Error numbers of the binding beyond those the component knows.
namespace nmerr {
constexpr ras::Dword DeviceUnavailable = 633;
constexpr ras::Dword DeviceError = 651;
constexpr ras::Dword LineBusy = 676;
constexpr ras::Dword NoAnswer = 678;
constexpr ras::Dword NoCarrier = 679;
constexpr ras::Dword NoDialTone = 680;
constexpr ras::Dword AuthenticationFailed = 691;
constexpr ras::Dword ServiceNotRunning = 711;
constexpr ras::Dword ProjectionNotComplete = 730;
constexpr ras::Dword PppTerminated = 734;
} // namespace nmerr

// A dial-up connection profile.
struct NmProfile
{
    QString name;
    QString uuid;
    QString type;
};

// An active connection of a dial-up profile.
struct NmActive
{
    QString name;
    QString uuid;
    QString type;
    QString device;
    QString state;
};

// What a profile stores for dialling. setting is the section that holds the secrets ("gsm", ...).
struct NmSecrets
{
    QString setting;
    QString userName;
    QString password;
    QString number;
};

class NmcliRunner
{
public:
    explicit NmcliRunner(const QString &program) : m_program(program) {}

    // The full path of the program, looked up on PATH; empty when there is none.
    static QString locate(const QString &program);
    // One terse output line split at its unescaped colons, escapes removed.
    static QStringList splitTerse(const QString &line);
    // The error number for a failed nmcli run, from its exit code and message.
    static ras::Dword failureCode(int exitCode, const QString &message);
    static bool isDialupType(const QString &type);
    // Kills a running nmcli and waits, pumping, for it to end.
    static void stop(QProcess &process);

    const QString &program() const { return m_program; }
    bool serviceRunning() const;

    ras::Dword dialupProfiles(QList<NmProfile> &profiles) const;
    ras::Dword activeDialup(QList<NmActive> &active) const;
    // Exact name first, then without regard to letter case, as phone-book names are.
    ras::Dword findProfile(const QString &name, NmProfile &profile) const;
    ras::Dword profileSettings(const NmProfile &profile, NmSecrets &secrets) const;
    // The first IPv4 address of a device, without its prefix length; empty when it has none.
    ras::Dword deviceAddress(const QString &device, QString &address) const;
    ras::Dword down(const QString &uuid) const;

private:
    ras::Dword run(const QStringList &arguments, QStringList &lines) const;

    QString m_program;
};

// Connection handles stand for profile UUIDs, the same handle for the same profile all along.
ras::HRasConn connectionHandle(const QString &uuid);
QString connectionUuid(ras::HRasConn handle);

// Passwords handed to the binding for a profile, kept in this process only.
void rememberPassword(const QString &uuid, const QString &password);
QString rememberedPassword(const QString &uuid);
