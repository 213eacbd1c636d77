// SPDX-License-Identifier: LGPL-3.0-or-later
// Stops the calling test function when a helper it called has failed.
#pragma once

#include <QTest>

#define CALL(expr)                                                                                 \
    do {                                                                                           \
        expr;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)
