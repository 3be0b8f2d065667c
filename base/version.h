// The program's name and version, and the texts that carry them. They are macros so that the
// texts which hold them stay string literals, put together at compile time (the message table
// is a table of literal texts).
#ifndef TARQUEL_BASE_VERSION_H_
#define TARQUEL_BASE_VERSION_H_

#define TARQUEL_NAME "Tarquel"
#define TARQUEL_VERSION "0.36b"
// "Tarquel V0.36b": the name as banners, headings and the sender of messages show it.
#define TARQUEL_NAME_VERSION TARQUEL_NAME " V" TARQUEL_VERSION
// "Tarquel 0.36b": the name as the program kludge of messages shows it.
#define TARQUEL_PID TARQUEL_NAME " " TARQUEL_VERSION

#endif  // TARQUEL_BASE_VERSION_H_
