// Loading a job file's settings: the FTP client's, the dial-up settings and the source removal.
#pragma once

#include <QString>

class DialupConnection;
class FtpClient;
class IniDocument;
class TransferLog;

// [FTP] Verify=: whether a binary file must also match the server's hash of it.
enum class Verify {
    Auto,     // where the server offers a hash
    Off,      // never asked
    Required, // a server without a hash ends the job before its first transfer
};

// What a job says beyond the FTP client's settings and its [Files] entries.
struct Job
{
    QString name;
    bool removeSource = false;
    QString dialService;
    QString dialUser;
    QString dialPassword;
    bool dialActive = false; // re-dial before a retry
    int maxTries = 0;        // attempts of one item before it is given up; 0: no limit
    Verify verify = Verify::Auto;
    bool tempUpload = false; // an upload goes to a temporary name, renamed once it arrived
    int connections = 1;     // logged-in control connections that take the items in turn, 1 to 8
};

// Sets the FTP client's connection settings from the job's [FTP] section; raises Exception naming
// the key when a TLS value ends the job.
void loadConnection(const IniDocument &document, FtpClient &ftp);

// Logs a line for each name and value of the job file that the agent does not understand, then
// sets the FTP client's connection settings from the job's [FTP] section, logging host, user and
// port as "Debug:" lines, and reads the rest. The [DIALUP] settings default to the component's,
// Active to whether a usable connection is up.
Job loadJob(const IniDocument &document, FtpClient &ftp, DialupConnection &dialup, TransferLog &log);
