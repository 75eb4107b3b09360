// Keeps the standard library's shared-pointer type information out of the
// library's export table.
//
// std:: classes carry default visibility, so every object file that creates a
// shared_ptr (the handle tables do) emits weak, visible type information for
// the control-block bases. The linker gives a symbol the most restrictive
// visibility any object asks for, so marking them hidden here, where they are
// also defined, hides them in libkalvor.so. A linker version script listing
// the C interface would make this file unnecessary.
#include <memory>

namespace {

struct Local {};

// Defines the symbols below in this object.
[[gnu::used]] std::shared_ptr<Local> MakeOne() { return std::make_shared<Local>(); }

}  // namespace

__asm__(".hidden _ZTISt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTISt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTSSt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTSSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTSSt19_Sp_make_shared_tag\n");
