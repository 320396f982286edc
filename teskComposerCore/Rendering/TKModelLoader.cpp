/*
 * Loads model files one at a time on a single background thread. load() appends a job and wakes
 * run(), which takes jobs from the front, asks whether each is still wanted, has loadNow() open,
 * read and upload the file, and then calls the completion. The mutex covers the queue, the stop
 * flag and the start of the thread, but is released while a file is read or a callback runs, so a
 * callback may itself queue another load.
 */
#include "TKModelLoader.h"

#include "TKLocalFileAccess.h"

#include "Geometry/ModelFile.h"

#include <QFile>

#include <pthread.h>

#include <cerrno>

TKModelLoader& TKModelLoader::shared()
{
    static TKModelLoader loader;
    return loader;
}

TKModelLoader::~TKModelLoader()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that run() cannot test its condition, miss the flag and then
        // sleep through the notification. Jobs cleared here never have their completion called.
        m_stopping = true;
        m_jobs.clear();
    }
    m_condition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TKModelLoader::load(const QString& path, Access access, const gpu::DevicePtr& device, StillWanted stillWanted,
                         Completion completion)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(Job{path, access, device, std::move(stillWanted), std::move(completion)});
        // The thread is started once, by the first job, and under the lock so that two callers
        // cannot both start it.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_condition.notify_one();
}

void TKModelLoader::run()
{
    pthread_setname_np(pthread_self(), "tkModelLoader");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            // The job now belongs to this pass of the loop, so whatever its callbacks captured is
            // released on this thread.
            m_jobs.pop_front();
        }
        // An empty stillWanted means the load is always wanted. A dropped job ends here without a
        // call to its completion.
        if (job.stillWanted && !job.stillWanted())
            continue;
        QString error;
        QStringList notes;
        std::shared_ptr<const TKMeshBuffers> meshes = loadNow(job.path, job.device, error, job.access, &notes);
        {
            // At the end of the process no one is told any more.
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        if (job.completion)
            job.completion(std::move(meshes), error, notes);
    }
}

// Touches none of the loader's queue state, so it can run on other threads beside a queued load.
std::shared_ptr<const TKMeshBuffers> TKModelLoader::loadNow(const QString& path, const gpu::DevicePtr& device,
                                                            QString& error, Access access, QStringList* notes)
{
    const qint64 limit = qint64(geometry::ModelFile::kMaximumFileSize);
    TKLocalFileAccess& grants = TKLocalFileAccess::shared();
    const TKOpenedFile file = access == Access::granted ? grants.openGrantedRegularFile(path, limit)
                                                        : TKLocalFileAccess::openRegularFile(path, limit);
    if (!file.isOpened()) {
        error = file.errorText(path);
        return nullptr;
    }
    // Material libraries: only under a grant that covers them, whoever named the model.
    const geometry::ModelFile::ReferenceOpener openReference = [&grants, limit](const std::string& reference,
                                                                                std::string& refusal) {
        const QString referencePath = QFile::decodeName(QByteArray::fromStdString(reference));
        TKOpenedFile opened = grants.openGrantedRegularFile(referencePath, limit);
        if (opened.isOpened())
            return opened.descriptor.release();
        // A missing file under a grant is no refusal: the model keeps its default material.
        if (opened.outcome != TKOpenedFile::Outcome::cannotOpen || opened.error != ENOENT)
            refusal = opened.errorText(referencePath).toStdString();
        return -1;
    };
    std::string reason;
    geometry::ModelFile::Notes read;
    const std::optional<geometry::Model> model =
        geometry::ModelFile::read(file.descriptor.fd(), openReference, reason, &read);
    // Copied before the result is checked, so that a model that fails to read still reports which
    // references were refused.
    if (notes) {
        for (const std::string& note : read.refusedReferences)
            notes->append(QString::fromStdString(note));
    }
    if (!model) {
        error = QString::fromStdString(reason);
        return nullptr;
    }
    if (model->meshes.empty()) {
        error = QStringLiteral("the file holds no triangles");
        return nullptr;
    }
    return TKMeshBuffers::make(*model, device, error);
}
