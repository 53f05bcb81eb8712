#pragma once
// Procedure names of a loaded module from the COFF symbol table in its file, which mingw's
// linker writes and `strip --strip-debug` keeps: the names of the program's own procedures,
// which the system's debug helper cannot give without a PDB file. Windows only.
//
// Errors: none raised; a module whose file cannot be read or has no table gives no names.
// Threads: any; the tables read are kept under a lock for the rest of the run.

#include <windows.h>

#include <cstdint>
#include <string>

namespace kiv::win32 {

struct TCoffProcedure {
    std::string Name;        // as the compiler wrote it (C++ names mangled)
    std::uintptr_t Start = 0;  // address in the running process
};

// The procedure of Module whose code holds Address: the function symbol nearest below it.
// Empty Name when the module has no symbol table or no function lies below the address.
TCoffProcedure CoffProcedureAt(HMODULE Module, std::uintptr_t Address);

}  // namespace kiv::win32
