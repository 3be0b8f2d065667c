// The system calls of the platform layer on Windows, behind one interface (included through
// port/file_system.h, the one header of the seam on every system).
//
// Every call of Windows that the platform layer makes goes through the installed FileSystem:
// every open, read, write, move of the position, cut, flush, lock, rename, link, delete,
// directory creation, every look at a file's attributes or information, a directory's
// entries or a link's target, the conversions of names between the code page and UTF-16, the
// clock, the time zone and local time of the C runtime, waiting, the environment, standard
// output and the memory status. The default one calls Windows. A test installs one of its own
// that fails a chosen call with a chosen error, to show what the program does on the paths
// that real disks rarely take.
//
// Each call behaves as the Windows call of the same name: it returns what that call returns
// (FALSE, INVALID_HANDLE_VALUE, 0 ... on failure) and sets the thread's last error
// (SetLastError), which the platform layer reads with GetLastError right after the call. The
// calls of the C runtime (the time zone, local time) return and set what the runtime's do.
// The only calls of the platform layer that bypass the seam are those that ask the system
// nothing that can fail: GetLastError itself, the process id that seeds the names of
// temporary files, and the text of an error number (strerror).
#ifndef TARQUEL_PORT_WINDOWS_FILE_SYSTEM_H_
#define TARQUEL_PORT_WINDOWS_FILE_SYSTEM_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <ctime>

namespace port {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // CreateFileW without security attributes or template file.
  virtual HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  virtual BOOL CloseHandle(HANDLE handle);
  virtual BOOL ReadFile(HANDLE handle, void* buffer, DWORD n, DWORD* got, OVERLAPPED* at);
  virtual BOOL WriteFile(HANDLE handle, const void* data, DWORD n, DWORD* written, OVERLAPPED* at);
  virtual BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
  virtual BOOL SetEndOfFile(HANDLE handle);
  virtual BOOL FlushFileBuffers(HANDLE handle);
  virtual BOOL LockFileEx(HANDLE handle, DWORD flags, DWORD length_low, DWORD length_high, OVERLAPPED* at);
  virtual BOOL UnlockFileEx(HANDLE handle, DWORD length_low, DWORD length_high, OVERLAPPED* at);
  virtual BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags);
  // CreateHardLinkW without security attributes: `link` becomes a second name of `existing`.
  virtual BOOL CreateHardLinkW(const wchar_t* link, const wchar_t* existing);
  virtual BOOL DeleteFileW(const wchar_t* name);
  // CreateDirectoryW without security attributes.
  virtual BOOL CreateDirectoryW(const wchar_t* name);
  // GetFileAttributesExW with GetFileExInfoStandard.
  virtual BOOL GetFileAttributesExW(const wchar_t* name, WIN32_FILE_ATTRIBUTE_DATA* data);
  virtual BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info);
  virtual BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                            DWORD size);
  virtual DWORD GetFinalPathNameByHandleW(HANDLE handle, wchar_t* path, DWORD size, DWORD flags);
  virtual HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
  virtual BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
  virtual BOOL FindClose(HANDLE find);
  virtual int MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int size, wchar_t* out,
                                  int out_size);
  virtual int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* text, int size, char* out,
                                  int out_size, const char* default_char, BOOL* used_default);
  // LCMapStringEx without version information or sort handle.
  virtual int LCMapStringEx(const wchar_t* locale, DWORD flags, const wchar_t* text, int size, wchar_t* out,
                            int out_size);
  virtual void GetSystemTimePreciseAsFileTime(FILETIME* time);
  virtual DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* value, DWORD size);
  virtual void Sleep(DWORD milliseconds);
  virtual HANDLE GetStdHandle(DWORD which);
  virtual BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
  virtual void* VirtualAlloc(void* start, SIZE_T length, DWORD type, DWORD protection);
  virtual BOOL VirtualFree(void* start, SIZE_T length, DWORD type);
  // The C runtime's time zone: _tzset, localtime_s (an errno number, 0 when it gave the date),
  // and the values _timezone and _daylight that _tzset sets (as _get_timezone and _get_daylight
  // give them: an errno number, 0 when the value is given).
  virtual void tzset();
  virtual int localtime_s(std::tm* out, const std::time_t* when);
  virtual int get_timezone(long* seconds);
  virtual int get_daylight(int* flag);
};

// The FileSystem in use: the operating system's unless a test installed another.
FileSystem& file_system();
// Installs `fs` for every later call; nullptr puts the operating system's back. The caller
// keeps `fs` alive while it is installed.
void set_file_system(FileSystem* fs);

}  // namespace port

#endif  // TARQUEL_PORT_WINDOWS_FILE_SYSTEM_H_
