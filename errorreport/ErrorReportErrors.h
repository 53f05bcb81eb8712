#pragma once
// Error classes of the error report component.

#include "CommonTypesUnit.h"

namespace kiv {

// Any failure of the error report component: a setting refused, a report file not written,
// system data not read, a screenshot not taken.
KIV_DECLARE_EXCEPTION(EErrorCatcherException, Exception);

// The report mail was not sent; the message carries the mail library's reason.
KIV_DECLARE_EXCEPTION(ESendReportException, EErrorCatcherException);

}  // namespace kiv
