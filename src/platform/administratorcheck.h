#pragma once

// Whether this process may change the machine's network settings without asking for elevation:
// on Windows a member of the local Administrators group, elsewhere the root user.
namespace AdministratorCheck {

bool isAdministrator();

} // namespace AdministratorCheck
