#pragma once

#include <QLoggingCategory>

// Diagnostics for maintainers, apart from the activity log: off for debug output unless
// turned on, e.g. QT_LOGGING_RULES="pelicast.smtp.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSmtp)  // pelicast.smtp: the conversation, reply by reply
Q_DECLARE_LOGGING_CATEGORY(lcRun)   // pelicast.run: the send run's steps and results
Q_DECLARE_LOGGING_CATEGORY(lcFiles) // pelicast.files: files the transports write and remove
