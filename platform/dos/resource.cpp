// Resources compiled into the program. Registrations run during static
// initialisation of the program's own files, so the table is built on first use
// and never changes once main has started; lookups then need no lock.
#include "os2/dosres.h"

#include "os2/errors.h"
#include "os2/pm.h"
#include "internal/faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace os2 {
namespace {

// Keeps one process-wide list of resources, keyed by type and id, that registration objects fill
// from their constructors. The Dos calls search that list and hand out the registered address
// itself, so no copy is made and nothing has to be released.
struct Resource {
  ULONG type;
  ULONG id;
  const void* data;
  ULONG size;
};

std::vector<Resource>& Table() {
  static std::vector<Resource> table;
  return table;
}

// The result points into the vector, so it must not be kept across a later registration, which may
// move the entries.
const Resource* Find(ULONG type, ULONG id) {
  for (const Resource& r : Table())
    if (r.type == type && r.id == id) return &r;
  return nullptr;
}

// Matches only the start address of a resource; a pointer into its middle gives null.
const Resource* FindByAddress(const void* p) {
  for (const Resource& r : Table())
    if (r.data == p) return &r;
  return nullptr;
}

}  // namespace

ResourceRegistration::ResourceRegistration(ULONG idType, ULONG idName, const void* data,
                                           ULONG size) {
  // The pair must be unique: the same id under another type is accepted, but a repeated pair ends
  // the program.
  if (Find(idType, idName)) {
    std::fprintf(stderr, "resource %lu %lu is declared twice in this program\n",
                 static_cast<unsigned long>(idType), static_cast<unsigned long>(idName));
    std::abort();
  }
  // Only the pointer is stored, so the data must outlive every lookup.
  Table().push_back(Resource{idType, idName, data, size});
}

StringTableRegistration::StringTableRegistration(const STRINGTABLEITEM* items, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    const char* text = items[i].psz ? items[i].psz : "";
    // The temporary exists for its constructor, which adds the entry. The size counts the
    // terminating zero: "OK" is stored with size 3, a null psz with size 1.
    ResourceRegistration(RT_STRING, items[i].id, text,
                         static_cast<ULONG>(std::strlen(text) + 1));
  }
}

const void* FindResource(ULONG idType, ULONG idName, ULONG* size) {
  const Resource* r = Find(idType, idName);
  if (!r) return nullptr;
  if (size) *size = r->size;
  return r->data;
}

}  // namespace os2

APIRET DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb) {
  OS2_FAULT_POINT("DosGetResource");
  if (!ppb) return ERROR_INVALID_PARAMETER;
  if (hmod != NULLHANDLE) return ERROR_INVALID_HANDLE;
  const void* data = os2::FindResource(idType, idName, nullptr);
  if (!data) return ERROR_RESOURCE_NOT_FOUND;
  // The bytes are the program's read-only data; callers only read them.
  *ppb = const_cast<void*>(data);
  return NO_ERROR;
}

APIRET DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName, PULONG pulsize) {
  OS2_FAULT_POINT("DosQueryResourceSize");
  if (!pulsize) return ERROR_INVALID_PARAMETER;
  if (hmod != NULLHANDLE) return ERROR_INVALID_HANDLE;
  ULONG size = 0;
  // Going through a local leaves the caller's *pulsize untouched when the lookup fails.
  if (!os2::FindResource(idType, idName, &size)) return ERROR_RESOURCE_NOT_FOUND;
  *pulsize = size;
  return NO_ERROR;
}

// Only checks the address; the entry stays, so the resource remains usable and a repeated call
// succeeds too.
APIRET DosFreeResource(PVOID pb) {
  OS2_FAULT_POINT("DosFreeResource");
  if (!pb || !os2::FindByAddress(pb)) return ERROR_INVALID_ADDRESS;
  return NO_ERROR;
}
