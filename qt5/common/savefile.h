#ifndef SAVEFILE_H
#define SAVEFILE_H

class QSaveFile;

// Puts what was written to the save file in place of its file, whole, or
// leaves the file as it was and returns false (the new file goes with the
// save file). QSaveFile::commit() writes out its buffer last and does not
// see that write fail (a full disk): the file would be replaced by a part
// of it and the commit count as done. The buffer is written out first here.
// A write() that came back short (one past the buffer, written straight
// through) is the caller's to see: the file knows nothing of it.
bool commitWhole(QSaveFile &file);

#endif // SAVEFILE_H
