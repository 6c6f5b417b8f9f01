#pragma once

#include "veltra/foundation/money.h"

#include <QString>

namespace veltra {

// Settings of one deployment, from the environment only: the texts have no built-in value and are empty
// when not set; the numbers have a default. Keys are never logged.
struct DeploymentSettings
{
    // The operator's e-mail inbox (VELTRA_OPERATOR_INBOX), trimmed and lower-cased: receives the school
    // sign-up e-mail and names the operator's accounts.
    static QString operatorInbox();
    // The support team's mailboxes (VELTRA_FEEDBACK_INBOX, VELTRA_SUPPORT_INBOX), trimmed: where the feedback
    // form and the support tickets send their e-mail. Without one the form refuses to submit.
    static QString feedbackInbox();
    static QString supportInbox();
    // The usage-statistics endpoint: host (VELTRA_STATS_HOST, may carry a scheme, e.g.
    // "http://127.0.0.1:8080"; without one "https://" is meant), project (VELTRA_STATS_PROJECT) and web API
    // key (VELTRA_STATS_API_KEY).
    static QString statsHost();
    static QString statsProject();
    static QString statsApiKey();
    // Base address of the postal PIN-code service (VELTRA_PINCODE_BASE_URL), without a trailing "/".
    static QString pincodeBaseUrl();
    // How many days a temporary password (of a new account, or one an administrator reset) stays good for
    // its first sign-in (VELTRA_TEMPORARY_PASSWORD_DAYS, a whole number of at least 1; default 7).
    static int temporaryPasswordDays();
    static constexpr int kDefaultTemporaryPasswordDays = 7;
    // The largest amount one payment may carry (VELTRA_PAYMENT_CEILING, whole rupees of at least 1; default
    // ₹1,00,00,000): a slip of the keyboard, or an amount too large to keep exactly, is refused.
    static Money paymentCeiling();
    static constexpr qint64 kDefaultPaymentCeilingRupees = 10'000'000;
};

} // namespace veltra
