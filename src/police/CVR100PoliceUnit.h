#pragma once

#include "police/BasePoliceUnit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace tavrel {

class TOption;
class TPrivateFolder;
class TReaderCalls;
class TReaderHost;
class TTermb;

// The driver of the 华视 CVR-100 ID-card reader, through the vendor's
// libtermb.so in the program's folder. Every read opens the reader's port,
// reads the card and closes the port again.
class TCVR100Police : public TBasePolice {
public:
    // `folder` is the program's data folder with its trailing separator, the
    // current folder of the process, where the last card's photo is kept as
    // zp.bmp. The library lies in `libraryFolder`, by default the same folder.
    // `option` holds the reader settings, read afresh for every read; `log`
    // gets what goes wrong.
    // `optionDialog` shows the reader settings dialog (the window layer's).
    // With `readerHost` (the path of tavrel-reader-host), the library runs in
    // that helper process, so that a read that hangs past the reader
    // settings' ReadTimeoutSeconds is taken back and a crash in the library
    // costs one read, not the server; and it works in a folder of this
    // account's alone (TPrivateFolder), so that no other operator of the
    // shared data folder can have planted a link under a name it writes:
    // the photo is taken from there. Without `readerHost`, it runs in this
    // process and its current folder.
    TCVR100Police(std::string folder, const TOption& option, TLogSink log,
                  std::function<void()> optionDialog = {}, const std::string& readerHost = "",
                  std::string libraryFolder = "");
    ~TCVR100Police() override;

    void ShowOptionDialog() override;
    std::unique_ptr<TGuest> ReadCard() override;

    // Moves the photo the library left as zp.bmp to PhotoSavePath/IdCardNo.bmp,
    // never replacing a photo that is there already, also when the folder is
    // on another file system. A photo that is not moved leaves one log line
    // naming the target and stays the last photo. Whether it was moved.
    bool SavePhoto(const std::string& IdCardNo, const std::string& PhotoSavePath);

private:
    // The library, opened at the first read that needs it; a missing library
    // is logged and behaves like an unplugged reader, and the next read tries
    // again.
    TReaderCalls* Library(std::chrono::seconds limit);
    // Whether the library left a photo in its working folder at this read,
    // not the one of an earlier read: the photo stays there between reads
    // (a new file for each read costs the file system a flush), so it is
    // known by its file, size and time of change (a real reader's read
    // takes far longer than a step of the file system's clock).
    bool NewPhotoLeft();
    // Puts the photo left in the library's working folder in the data folder
    // as zp.bmp, the last card photo, over whatever name is there.
    void KeepLastPhoto();

    const TOption& option_;
    TLogSink log_;
    std::string folder_;
    std::string library_;
    std::function<void()> optionDialog_;
    std::unique_ptr<TTermb> termb_;
    // The helper's working folder, or why there is none (and no read).
    std::unique_ptr<TPrivateFolder> workFolder_;
    std::string workFolderProblem_;
    std::unique_ptr<TReaderHost> host_;
    // Where the library leaves zp.bmp: the working folder or the data folder.
    std::string photoFolder_;
    // The working folder's photo as last taken (st_ino 0: none yet).
    struct stat lastPhoto_ {};
};

} // namespace tavrel
