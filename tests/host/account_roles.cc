/*
 * SetSecurityLevel spawns the set_security child with the directory, name and level, and returns
 * its exit code. The child finds that user in the directory's database and rewrites UserSecurity.
 */
#include "account_roles.h"

#include <unistd.h>

#include <cstdlib>

#include "recstore.h"
#include "support/child_process.h"

// args: data directory, user name, security level.
CHILD_ROLE(set_security) {
  // 90 and 91 mark a failed setup; otherwise the exit code is the find or update result.
  if (args.size() != 3 || chdir(args[0].c_str()) != 0 || UDBINIT(16) != 0) return 90;
  int16_t db = -1;
  if (UDBOPEN(nullptr, 0, 0, &db) != 0) return 91;
  UserRecord rec{};
  int16_t rc = UDBFINDUSER(&rec, 0, args[1].c_str(), 0, db);
  if (rc == 0) {
    rec.UserSecurity = static_cast<uint8_t>(atoi(args[2].c_str()));
    rc = UDBUPDATEUSER(&rec, db);
  }
  UDBCLOSE(db);
  return rc;
}

namespace testsupport {

int SetSecurityLevel(const std::string& data_dir, const std::string& name, int level) {
  return WaitChild(SpawnChild("set_security", {data_dir, name, std::to_string(level)}));
}

}  // namespace testsupport
