#include "platform/acl.h"

#include <errno.h>
#include <sys/acl.h>
#include <sys/types.h>

// On macOS an extended access control list is checked before the mode and
// can allow what the mode refuses: an entry that lets another user write
// the journal, or add and remove names in its directory, does not show in
// st_mode.  Entries that only deny take nothing away from the mode's
// guarantees; any entry that allows is refused, whatever it allows.

namespace {

// No list at all, or a file system that keeps none.
bool no_list(int err) { return err == ENOENT || err == ENOTSUP || err == EOPNOTSUPP; }

bool allows_anything(acl_t acl) {
  bool allows = false;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 0;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_DENY) {
      allows = true;
      break;
    }
  }
  acl_free(acl);
  return allows;
}

}  // namespace

bool acl_grants_access(int fd) {
  acl_t acl = acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (acl == nullptr) return !no_list(errno);
  return allows_anything(acl);
}

bool acl_grants_access_at(const char* path) {
  acl_t acl = acl_get_file(path, ACL_TYPE_EXTENDED);
  if (acl == nullptr) return !no_list(errno);
  return allows_anything(acl);
}
