// The transfer run: builds the items from the job's [Files] entries and transfers them one by one.
#include "app/tcarvanemain.h"
#include "transferlists.h"

void TCarvaneMain::RunTransfer()
{
}
