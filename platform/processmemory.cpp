// The headless run's resident memory: loader tables given back, lean toolkit defaults, a quick end.
#include "processmemory.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Text relocations may have written into any read-only segment of the object.
bool hasTextRelocations(const dl_phdr_info &info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info.dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC)
            continue;
        // The dynamic array lies at the object's load address plus its link-time address and ends
        // with DT_NULL.
        const auto *entry = reinterpret_cast<const ElfW(Dyn) *>(info.dlpi_addr + header.p_vaddr);
        for (; entry->d_tag != DT_NULL; ++entry) {
            // Text relocations are marked by an entry of their own or by a bit in DT_FLAGS, so
            // both forms are tested.
            if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
        }
    }
    return false;
}

// Relro pages are written during relocation and then made read-only, so dropping them would bring
// back the unrelocated file contents. Both ranges are half-open: one ending at 0x3000 does not
// overlap relro that starts there.
bool overlapsRelro(const dl_phdr_info &info, ElfW(Addr) begin, ElfW(Addr) end)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info.dlpi_phdr[i];
        if (header.p_type != PT_GNU_RELRO)
            continue;
        const ElfW(Addr) relroBegin = info.dlpi_addr + header.p_vaddr;
        if (relroBegin < end && begin < relroBegin + header.p_memsz)
            return true;
    }
    return false;
}

// Callback of dl_iterate_phdr, run for one loaded object at a time; returning 0 lets the walk go
// on to the next.
int releaseFirstSegment(dl_phdr_info *info, size_t, void *)
{
    if (hasTextRelocations(*info))
        return 0;
    const ElfW(Addr) pageSize = ElfW(Addr)(::sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || header.p_offset != 0 || header.p_flags != PF_R)
            continue;
        const ElfW(Addr) begin = info->dlpi_addr + header.p_vaddr;
        // The last page may be shared with the next segment's mapping: it stays.
        const ElfW(Addr) end = (begin + header.p_filesz) & ~(pageSize - 1);
        // madvise needs a page-aligned start. With 4096-byte pages a segment of 0x2345 bytes gives
        // back 0x2000, and one shorter than a page has end == begin and is skipped.
        if (begin % pageSize == 0 && end > begin && !overlapsRelro(*info, begin, end))
            ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
    }
    return 0;
}

} // namespace

void releaseLoaderTables()
{
    ::dl_iterate_phdr(releaseFirstSegment, nullptr);
}

void chooseLeanToolkitDefaults()
{
    // A variable that is set but empty also counts as set and is left alone.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", QByteArrayLiteral("1"));
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0"));
}

void endProcess(int status)
{
#if defined(__SANITIZE_ADDRESS__)
    std::exit(status);
#else
    // _exit does not flush the stdio buffers, so output still pending would be lost without this.
    std::fflush(nullptr);
    ::_exit(status);
#endif
}
