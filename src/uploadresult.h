// SPDX-License-Identifier: LGPL-3.0-or-later
// How a firmware upload ended and how far it got, in the terms both front ends report.
#pragma once

#include <QtGlobal>

namespace uploadengine {

enum class Result { Sent, Failed, Stalled, Gone };

struct Outcome
{
    Result result = Result::Sent;
    qint64 piece = 0; // 1-based piece that ended it, 0 when sent
    qint64 piecesSent = 0;
    qint64 bytesSent = 0;
};

struct Progress
{
    qint64 piecesSent = 0;
    qint64 bytesSent = 0;
    qint64 total = 0;
};

} // namespace uploadengine
