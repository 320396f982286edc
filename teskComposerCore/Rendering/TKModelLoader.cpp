#include "TKModelLoader.h"

#include "Geometry/ModelFile.h"

#include <QFile>

#include <pthread.h>

TKModelLoader& TKModelLoader::shared()
{
    static TKModelLoader loader;
    return loader;
}

TKModelLoader::~TKModelLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_condition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TKModelLoader::load(const QString& path, const gpu::DevicePtr& device, StillWanted stillWanted,
                         Completion completion)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(Job{path, device, std::move(stillWanted), std::move(completion)});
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
            m_jobs.pop_front();
        }
        if (job.stillWanted && !job.stillWanted())
            continue;
        QString error;
        std::shared_ptr<const TKMeshBuffers> meshes = loadNow(job.path, job.device, error);
        {
            // At the end of the process no one is told any more.
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        if (job.completion)
            job.completion(std::move(meshes), error);
    }
}

std::shared_ptr<const TKMeshBuffers> TKModelLoader::loadNow(const QString& path, const gpu::DevicePtr& device,
                                                            QString& error)
{
    std::string reason;
    const std::optional<geometry::Model> model = geometry::ModelFile::read(QFile::encodeName(path).toStdString(), reason);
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
