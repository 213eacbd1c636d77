// SPDX-License-Identifier: LGPL-3.0-or-later
// A start of the window that cannot go on, told where it is seen: on standard error for a
// terminal, in a box for a start from a launcher.
#pragma once

class SingleInstance;

// Says why `instance` could not be claimed and returns the exit status, 1.
int refuseWindowStart(const SingleInstance &instance, int &argc, char **argv);
