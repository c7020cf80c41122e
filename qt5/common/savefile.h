#ifndef SAVEFILE_H
#define SAVEFILE_H

class QFileDevice;
class QSaveFile;

// Puts what was written to the save file in place of its file, whole, or
// leaves the file as it was and returns false (the new file goes with the
// save file). QSaveFile::commit() writes out its buffer last and does not
// see that write fail (a full disk): the file would be replaced by a part
// of it and the commit count as done. The buffer is written out first here.
// A write() that came back short (one past the buffer, written straight
// through) is the caller's to see: the file knows nothing of it.
bool commitWhole(QSaveFile &file);

// Writes out the file's buffer; false when it could not all be written, with
// the system's reason in the file's error string (a write cut short, as on
// a full disk, leaves Qt without one: the rest is written once more, and
// that write says why).
bool flushWhole(QFileDevice &file);

#endif // SAVEFILE_H
