#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace veltra::tools {

// A loopback stand-in for the public postal PIN-code service: GET "/pincode/<pin>" answers the body
// scripted for that PIN (status 200), else an "Error" answer with no post offices. A PIN can be made to
// stall (its answer held back) or to fail with a status. Every requested path is recorded. Listens on
// 127.0.0.1 on a port the system picks.
class PincodeDouble
{
public:
    PincodeDouble();
    ~PincodeDouble();
    PincodeDouble(const PincodeDouble &) = delete;
    PincodeDouble &operator=(const PincodeDouble &) = delete;

    bool start();
    // Ends the stalls still waiting and stops listening.
    void stop();
    QString baseUrl() const;

    // The whole body answered for the PIN.
    void setAnswer(const std::string &pin, std::string body, int status = 200);
    // A successful answer listing post offices, each {Name, District, State, Block, Pincode}.
    struct PostOffice
    {
        std::string name;
        std::string district;
        std::string state;
        std::string block;
    };
    void setPostOffices(const std::string &pin, const std::vector<PostOffice> &offices);
    // Holds the answers of that PIN back this long.
    void setDelay(const std::string &pin, std::chrono::milliseconds delay);
    std::vector<std::string> requestedPaths() const;

private:
    struct Scripted
    {
        std::string body;
        int status = 200;
        std::chrono::milliseconds delay {0};
    };

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stopping = false;
    std::map<std::string, Scripted> m_answers;
    std::vector<std::string> m_paths;
};

} // namespace veltra::tools
