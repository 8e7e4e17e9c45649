#pragma once

#include <array>
#include <optional>
#include <string_view>

// The six templates held in the program, in the template file format.
namespace summary::templates {

inline constexpr std::array<std::string_view, 6> kBuiltinTemplateIds = {"daily_standup", "standard_meeting",
                                                                        "project_sync",  "psychatric_session",
                                                                        "retrospective", "sales_marketing_client_call"};

std::optional<std::string_view> builtin_template_text(std::string_view id);

}  // namespace summary::templates
