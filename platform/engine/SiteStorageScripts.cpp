/*
 * Puts the shared value-forms script in front of the read or the restore script, once, at the
 * first call; later calls return the same string.
 */
#include "platform/engine/SiteStorageScripts.h"

#include <string>

#include "scripts/read-site-storage.h"
#include "scripts/restore-site-storage.h"
#include "scripts/value-forms.h"

const std::string& ReadSiteStorageScript() {
    static const std::string script = std::string(kValueForms) + std::string(kReadScript);
    return script;
}

const std::string& RestoreSiteStorageScript() {
    static const std::string script = std::string(kValueForms) + std::string(kRestoreScript);
    return script;
}
