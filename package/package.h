// Everything of the package subsystem in one include.
#pragma once

#include "package/backup_copy.h"
#include "package/exit_code.h"
#include "package/extraction.h"
#include "package/product_version.h"
#include "package/progress.h"
#include "package/settings.h"
#include "package/update_table.h"
