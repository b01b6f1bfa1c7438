#include "common/LogCategories.h"

// Info and above by default: debug output is for whoever turns it on.
Q_LOGGING_CATEGORY(lcSmtp, "pelicast.smtp", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRun, "pelicast.run", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "pelicast.files", QtInfoMsg)
