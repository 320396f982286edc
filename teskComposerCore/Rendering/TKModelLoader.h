#pragma once

#include "TKMeshBuffers.h"

#include "GPU/Types.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Reads model files and puts their meshes into buffers on a thread of its own, so that no frame
// waits for a file and no lock of the graph is held while one is read. One loader serves the
// process; its thread starts with the first load. Loads run one after another in the order asked;
// a load no longer wanted when its turn comes is dropped unread, and nothing waits for a load in
// progress but the end of the process.
//
// Files: the model is opened when its load runs and read from what was opened, never by its path
// again (TKLocalFileAccess::openGrantedRegularFile for a path that needs a grant; a path the user
// named is opened as it stands). The files it refers to (material libraries) are read only under
// a grant that covers them, opened the same way; one that is not is left out and noted.
class TKModelLoader {
public:
    // Whether the model's path needs a grant of the user's.
    enum class Access {
        named,   // the user named the file (a drop): read as it stands
        granted, // a composition named it: read only under a grant, without following a link
    };
    // Called on the loader's thread with the meshes, or with none and the reason the file was
    // refused; notes name the files the model refers to that were left out, each with why.
    using Completion =
        std::function<void(std::shared_ptr<const TKMeshBuffers> meshes, const QString& error, const QStringList& notes)>;
    // Asked (on the loader's thread) when the load's turn comes; false drops it.
    using StillWanted = std::function<bool()>;

    static TKModelLoader& shared();
    // Drops the loads not started and waits for the one in progress (at the end of the process).
    ~TKModelLoader();
    TKModelLoader(const TKModelLoader&) = delete;
    TKModelLoader& operator=(const TKModelLoader&) = delete;

    // Queues the load of the model file at the path into buffers of the device.
    void load(const QString& path, Access access, const gpu::DevicePtr& device, StillWanted stillWanted,
              Completion completion);

    // Opens, reads and uploads on the calling thread (what a queued load does).
    static std::shared_ptr<const TKMeshBuffers> loadNow(const QString& path, const gpu::DevicePtr& device,
                                                        QString& error, Access access = Access::named,
                                                        QStringList* notes = nullptr);

private:
    TKModelLoader() = default;
    void run();

    struct Job {
        QString path;
        Access access = Access::named;
        gpu::DevicePtr device;
        StillWanted stillWanted;
        Completion completion;
    };
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};
