#pragma once

#include "platform/shell/assets.h"

// Tables embedded from tests/platform/shell/site and site_without_index by the tests' CMakeLists.
namespace platform::shell::test_sites {

const AssetTable& site_assets();
const AssetTable& site_without_index_assets();

}  // namespace platform::shell::test_sites
