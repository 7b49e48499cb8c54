/*
 * Picks the port-owner lookup at compile time: the tool-based form on Windows, the /proc form
 * elsewhere.
 */
#include "portownerlookup.h"

#include "linuxportowners.h"
#include "windowsportowners.h"

std::unique_ptr<IPortOwnerLookup> IPortOwnerLookup::createDefault()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPortOwners>();
#else
    return std::make_unique<LinuxPortOwners>();
#endif
}
