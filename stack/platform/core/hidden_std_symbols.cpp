// The shared library exports its C interface only. Shared pointers make the
// compiler emit a few standard-library symbols (type information, vtables
// and tags of the shared-count bases) into our objects, and namespace std
// keeps default visibility whatever the build's default. Marking them hidden
// here keeps them out of libkalvor.so's export table: the linker gives a
// symbol the most restrictive visibility any object asks for. A mark must
// name a symbol the build really emits, and an unoptimised build emits more.
// A linker version script listing the exported names would replace this file.
asm(".hidden _ZTISt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
    ".hidden _ZTISt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
    ".hidden _ZTSSt11_Mutex_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
    ".hidden _ZTSSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
    ".hidden _ZTSSt19_Sp_make_shared_tag\n"
    ".hidden _ZZNSt19_Sp_make_shared_tag5_S_tiEvE5__tag\n");
#ifndef __OPTIMIZE__
asm(".hidden _ZTVSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE\n"
    ".hidden _ZTISt19_Sp_make_shared_tag\n"
    ".hidden _ZNSt19_Sp_make_shared_tag5_S_tiEv\n"
    ".hidden _ZNKSt9type_infoeqERKS_\n"
    ".hidden _ZSt19piecewise_construct\n");
#endif
