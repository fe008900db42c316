// The named imports of a loaded Windows module, read from its PE import table: fxhost redirects
// a plugin's imports (its clocks, its GL look-ups) to answers of its own by writing their slots
// in the import address table. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace fxhost {

// Calls visit(name, slot) for every function `module` imports by name, with the address of its
// slot in the import address table; bound imports (no names left) and imports by ordinal are
// passed over. False, with `why`, when the module has no PE headers or is not loaded, or when
// visit returned false (which then says why itself); true otherwise, also for a module that
// imports nothing.
template <class Visit>
bool ForEachNamedImport(void* module, std::string& why, Visit&& visit) {
    auto* base = static_cast<uint8_t*>(module);
    if (base == nullptr) {
        why = "the plugin library is not loaded";
        return false;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) {
        why = "the plugin library has no PE headers";
        return false;
    }
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return true;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        if (imp->OriginalFirstThunk == 0) continue;  // no names left to read: bound imports
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (!visit(reinterpret_cast<const char*>(byName->Name),
                       static_cast<void*>(&slots->u1.Function))) {
                return false;
            }
        }
    }
    return true;
}

// Writes `value` into an import slot, made writable for the write; false when it cannot be.
inline bool WriteImportSlot(void* slot, void* value) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return false;
    std::memcpy(slot, &value, sizeof value);
    VirtualProtect(slot, sizeof(void*), old, &old);
    return true;
}

}  // namespace fxhost
