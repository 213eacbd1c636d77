// SPDX-License-Identifier: LGPL-3.0-or-later
// What goes along with one firmware upload, for the window and for cardtool-cli alike: made
// just before the first piece and finished with the outcome. Meanwhile the machine does not
// sleep or shut down, the upload history holds its start, and the window's launcher shows
// the progress; at the end the history gets the outcome and a window in the background
// tells the desktop.
#pragma once

#include "sleepinhibitor.h"
#include "uploadengine.h"
#include "uploadhistory.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class Usb;
namespace firmwarefile {
struct Upload;
}

class UploadSession
{
public:
    struct Options
    {
        // The window that runs the upload: progress on its launcher, word when it ends.
        QWidget *window = nullptr;
        // Says what could not be done (no inhibitor, no history); null: nothing is said.
        std::function<void(const QString &)> say;
        QString historyPath = uploadhistory::defaultPath();
    };

    UploadSession(const uploadhistory::Subject &subject, const Options &options);
    ~UploadSession();
    UploadSession(const UploadSession &) = delete;
    UploadSession &operator=(const UploadSession &) = delete;

    void progress(const uploadengine::Progress &progress);
    void finish(const uploadengine::Outcome &outcome);

private:
    uploadhistory::Subject m_subject;
    Options m_options;
    QPointer<QWidget> m_window;
    SleepInhibitor m_inhibitor;
    uploadhistory::Writer m_history;
    bool m_historyWritten = false;
    bool m_finished = false;
    int m_shownPercent = -1;
};

// The interrupted uploads that nobody was told about, in one warning box over `window`;
// each is then marked as told.
void warnOfInterruptedUploads(QWidget *window,
                              const QString &historyPath = uploadhistory::defaultPath());

// What an upload of `upload`, read from `path`, sends to the printer at `index` of `usb`.
uploadhistory::Subject uploadSubject(const Usb &usb, int index, const QString &path,
                                     const firmwarefile::Upload &upload, bool withHeader);
