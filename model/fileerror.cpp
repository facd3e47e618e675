/*
 * Turns failures into TKolonFileError. A failed system call's errno goes through IoCodeFromErrno,
 * which also needs the operation because some errors map differently by it, and the code then goes
 * through IoMessage for its text. ThrowIoCode starts from a code already in that numbering, while
 * the last two functions throw code 0 with a fixed text.
 */
#include "fileerror.h"

#include <cerrno>

int IoCodeFromErrno(int err, TFileOp op)
{
    switch (err) {
    case ENOENT:
        return op == TFileOp::Create ? iocode::PathNotFound : iocode::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return iocode::PathNotFound;
    case EMFILE:
    case ENFILE:
        return iocode::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return iocode::AccessDenied;
    case ENOMEM:
        return 8; // not enough memory
    case EBUSY:
    case ETXTBSY:
        return 32; // sharing violation
    case EEXIST:
        return 80; // file exists
    case EINVAL:
        return 87; // invalid parameter
    case ENOSPC:
    case EDQUOT:
        return 112; // disk full
    case EFBIG:
        return 223; // file too large
    case EIO:
        return op == TFileOp::Read ? 30 : 29; // read fault, write fault
    default:
        return 31; // general failure
    }
}

std::string IoMessage(int code)
{
    switch (code) {
    case iocode::FileNotFound:
        return "File not found";
    case iocode::PathNotFound:
        return "Invalid filename";
    case iocode::TooManyOpenFiles:
        return "Too many open files";
    case iocode::AccessDenied:
        return "File access denied";
    case iocode::InvalidNumericInput:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

void ThrowIoCode(int code)
{
    throw TKolonFileError(code, IoMessage(code));
}

void ThrowErrno(int err, TFileOp op)
{
    // A full quota (EDQUOT) becomes 112 just as ENOSPC does, and both show as "I/O error 112";
    // only the errno passed along still tells them apart.
    const int code = IoCodeFromErrno(err, op);
    throw TKolonFileError(code, IoMessage(code), err);
}

void ThrowFloatOverflow()
{
    throw TKolonFileError(0, "Floating point overflow");
}

void ThrowOutOfMemory()
{
    throw TKolonFileError(0, OutOfMemoryMessage);
}
