// The private folder of the user's named objects.
#pragma once

#include <string>

namespace sorvil::plat::linux_impl {

// $XDG_RUNTIME_DIR/sorvil (else the local state folder's Sorvil/run), created 0700 and checked
// to belong to the user with no access for others. False with *error set when it is unsafe.
bool runtime_folder(std::string& out, std::string* error);

// The path of a named object: "Local\Name" (or "Name") + suffix inside the runtime folder.
bool object_path(const std::string& name, const char* suffix, std::string& out, std::string* error);

}  // namespace sorvil::plat::linux_impl
