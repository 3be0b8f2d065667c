// The calls of Windows, and the switch that lets a test put others in their place.
#if defined(_WIN32)

#include <stdlib.h>
#include <time.h>

#include "port/file_system.h"

namespace port {
namespace {

// The operating system's calls, made on first use and never destroyed: files that static
// objects hold are closed through it while the program exits, after a static FileSystem
// would already be gone.
FileSystem& system_calls() {
  // Initialization of a function-local static runs once, and threads that arrive during it wait,
  // so concurrent first calls share one object. Only the pointer is static, so no destructor runs
  // at exit.
  static FileSystem* const calls = new FileSystem;
  return *calls;
}
// Not owned. It starts as a constant null, so file_system() already works from the constructors of
// static objects in other files.
FileSystem* installed = nullptr;  // a test's own, or none

}  // namespace

// The leading :: in these bodies matters: inside a member the plain name finds the member itself,
// so CloseHandle(handle) would call itself without end.
HANDLE FileSystem::CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                               DWORD flags) {
  // The null security attributes also mean that child processes do not inherit the handle.
  return ::CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}
BOOL FileSystem::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
BOOL FileSystem::ReadFile(HANDLE handle, void* buffer, DWORD n, DWORD* got, OVERLAPPED* at) {
  return ::ReadFile(handle, buffer, n, got, at);
}
BOOL FileSystem::WriteFile(HANDLE handle, const void* data, DWORD n, DWORD* written, OVERLAPPED* at) {
  return ::WriteFile(handle, data, n, written, at);
}
BOOL FileSystem::SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position,
                                  DWORD method) {
  return ::SetFilePointerEx(handle, distance, position, method);
}
// The cut falls at the handle's current position, so SetFilePointerEx has to come first.
BOOL FileSystem::SetEndOfFile(HANDLE handle) { return ::SetEndOfFile(handle); }
BOOL FileSystem::FlushFileBuffers(HANDLE handle) { return ::FlushFileBuffers(handle); }
BOOL FileSystem::LockFileEx(HANDLE handle, DWORD flags, DWORD length_low, DWORD length_high, OVERLAPPED* at) {
  // The 0 is a reserved argument. The range starts at the offset held in `at`, and the two lengths
  // are halves of one 64-bit count: 512 bytes from 100 is Offset 100, length_low 512, length_high
  // 0.
  return ::LockFileEx(handle, flags, 0, length_low, length_high, at);
}
BOOL FileSystem::UnlockFileEx(HANDLE handle, DWORD length_low, DWORD length_high, OVERLAPPED* at) {
  return ::UnlockFileEx(handle, 0, length_low, length_high, at);
}
BOOL FileSystem::MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return ::MoveFileExW(from, to, flags);
}
BOOL FileSystem::CreateHardLinkW(const wchar_t* link, const wchar_t* existing) {
  // The new name comes first here, the reverse of MoveFileExW's from and to.
  return ::CreateHardLinkW(link, existing, nullptr);
}
BOOL FileSystem::DeleteFileW(const wchar_t* name) { return ::DeleteFileW(name); }
BOOL FileSystem::CreateDirectoryW(const wchar_t* name) { return ::CreateDirectoryW(name, nullptr); }
BOOL FileSystem::GetFileAttributesExW(const wchar_t* name, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(name, GetFileExInfoStandard, data);
}
BOOL FileSystem::GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(handle, info);
}
BOOL FileSystem::GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                              DWORD size) {
  return ::GetFileInformationByHandleEx(handle, kind, info, size);
}
DWORD FileSystem::GetFinalPathNameByHandleW(HANDLE handle, wchar_t* path, DWORD size, DWORD flags) {
  // On success the count leaves out the terminator; when the buffer is too small it is the size
  // needed with it. A result of `size` or more therefore means that nothing usable was written.
  return ::GetFinalPathNameByHandleW(handle, path, size, flags);
}
HANDLE FileSystem::FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  return ::FindFirstFileW(pattern, data);
}
// FALSE is also the normal end of a listing; only the last error, ERROR_NO_MORE_FILES, tells it
// from a failure.
BOOL FileSystem::FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) { return ::FindNextFileW(find, data); }
BOOL FileSystem::FindClose(HANDLE find) { return ::FindClose(find); }
int FileSystem::MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int size, wchar_t* out,
                                    int out_size) {
  return ::MultiByteToWideChar(code_page, flags, text, size, out, out_size);
}
int FileSystem::WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* text, int size, char* out,
                                    int out_size, const char* default_char, BOOL* used_default) {
  // For CP_UTF8 Windows requires default_char and used_default to be null and otherwise fails with
  // ERROR_INVALID_PARAMETER.
  return ::WideCharToMultiByte(code_page, flags, text, size, out, out_size, default_char, used_default);
}
int FileSystem::LCMapStringEx(const wchar_t* locale, DWORD flags, const wchar_t* text, int size, wchar_t* out,
                              int out_size) {
  return ::LCMapStringEx(locale, flags, text, size, out, out_size, nullptr, nullptr, 0);
}
void FileSystem::GetSystemTimePreciseAsFileTime(FILETIME* time) { ::GetSystemTimePreciseAsFileTime(time); }
DWORD FileSystem::GetEnvironmentVariableW(const wchar_t* name, wchar_t* value, DWORD size) {
  // 0 can mean a missing variable or an empty one; ERROR_ENVVAR_NOT_FOUND marks the missing one.
  return ::GetEnvironmentVariableW(name, value, size);
}
void FileSystem::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
HANDLE FileSystem::GetStdHandle(DWORD which) { return ::GetStdHandle(which); }
BOOL FileSystem::GlobalMemoryStatusEx(MEMORYSTATUSEX* status) { return ::GlobalMemoryStatusEx(status); }
void* FileSystem::VirtualAlloc(void* start, SIZE_T length, DWORD type, DWORD protection) {
  return ::VirtualAlloc(start, length, type, protection);
}
BOOL FileSystem::VirtualFree(void* start, SIZE_T length, DWORD type) {
  // With MEM_RELEASE the length must be 0 and `start` the address that VirtualAlloc returned.
  return ::VirtualFree(start, length, type);
}
void FileSystem::tzset() { ::_tzset(); }
// Microsoft's order, result first; the C11 function of this name takes the time first.
int FileSystem::localtime_s(std::tm* out, const std::time_t* when) { return ::localtime_s(out, when); }
// The runtime that MinGW links by default (msvcrt.dll) has the variables, not _get_timezone and
// _get_daylight, which only later runtimes export.
int FileSystem::get_timezone(long* seconds) {
  *seconds = _timezone;
  // Reading a variable cannot fail, hence the constant 0. The value counts seconds west of UTC, so
  // a zone one hour east gives -3600.
  return 0;
}
int FileSystem::get_daylight(int* flag) {
  *flag = _daylight;
  // Nonzero says that the zone has daylight saving time at all, not that it is in force now.
  return 0;
}

// The choice is made anew on each call, so a reference kept from before a set_file_system() still
// leads to the earlier object.
FileSystem& file_system() { return installed ? *installed : system_calls(); }

// Installations do not nest: the previous pointer is forgotten, and nullptr leads back to Windows,
// not to an earlier double.
void set_file_system(FileSystem* fs) { installed = fs; }

}  // namespace port

#endif  // defined(_WIN32)
