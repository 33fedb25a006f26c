#pragma once
// The checks of the operations fenced into allowed OUs, as a panel makes them:
// each shows its box and says whether the operation stops there.
#include <QString>
#include <string>

#include "run/operation_context.h"
#include "storage/ou_policy.h"

namespace tavimor {

class OperationRun;

// A destination the operator typed or picked, before anything is asked of
// the directory: the "Invalid DN" box when it holds a control character, the
// "Not Allowed" box when `rule`'s restriction refuses it. True when refused.
bool destination_refused(const OperationContext& context, const OuPolicy& policy, OuRule rule, const QString& dest_ou);

// Where the object lies now (the DN it was resolved to, the DN the write goes
// to): the "Not Allowed" box, quoting that DN, when `rule`'s restriction
// refuses it, with the run's connection closed first. True when refused.
bool current_place_refused(OperationRun& run, const OperationContext& context, const OuPolicy& policy, OuRule rule,
                           const std::string& dn);

}  // namespace tavimor
