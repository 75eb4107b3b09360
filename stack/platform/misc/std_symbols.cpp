// Keeps standard-library symbols out of the library's export table.
//
// std:: declarations carry default visibility, so weak definitions that the
// shared pointers of the handle tables (and std::to_string) instantiate would
// be exported despite -fvisibility=hidden. The linker gives a symbol the most
// restrictive visibility any object asks for: this file defines each of them
// (so the directives below never name a missing symbol) and marks it hidden.
// A linker version script listing the C interface would make it unnecessary.
// The library's shared pointers are made with `new`, not make_shared, whose
// private helpers could not be covered here.
#include <memory>
#include <string>
#include <typeinfo>

namespace {

struct Local {};

[[gnu::used]] std::shared_ptr<Local> MakeOne() { return std::shared_ptr<Local>(new Local); }

[[gnu::used]] const std::type_info *const kTypes[] = {
    &typeid(std::_Sp_counted_base<__gnu_cxx::_S_atomic>),
    &typeid(std::_Mutex_base<__gnu_cxx::_S_atomic>),
};

[[gnu::used]] const void *const kToChars =
    reinterpret_cast<const void *>(&std::__detail::__to_chars_10_impl<unsigned>);

}  // namespace

__asm__(".hidden _ZTISt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTSSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTISt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZTSSt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
        ".hidden _ZNSt8__detail18__to_chars_10_implIjEEvPcjT_\n");

#ifndef __OPTIMIZE__
// Unoptimised builds keep the control block's base constructor out of line
// (MakeOne above emits it), and with it the base's vtable.
__asm__(".hidden _ZTVSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n");
#endif
