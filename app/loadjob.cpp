// Loading the job file: FTP client settings, dial-up settings, login; the job file is consumed.
#include "tcarvanemain.h"

void TCarvaneMain::LoadJob()
{
}
