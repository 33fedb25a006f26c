#pragma once
// The window of "Switch DC...": the domain's controllers with their site,
// whether they answered, and their roles; the operator picks the one the
// work goes to.
#include <optional>
#include <string>
#include <vector>

#include "directory/dc_list.h"

class QWidget;

namespace tavimor {

// The DNS name of the domain controller picked, or nothing when cancelled.
// `in_use` (may be empty) is selected at the start.
std::optional<std::string> pick_domain_controller(QWidget* parent, const std::string& domain,
                                                  const std::vector<DcRow>& rows, const std::string& in_use);

}  // namespace tavimor
