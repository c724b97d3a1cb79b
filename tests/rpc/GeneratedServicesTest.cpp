// The coordination service's generated messages and stubs, built with the
// library: a MetaService bound to loopback answers a Heartbeat with a table
// of processes that survives the trip intact.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rpc/dqx.grpc.pb.h"

namespace dqx {
namespace {

// Answers every heartbeat with the caller and one other process.
class EchoTable : public tevorak::MetaService::Service {
public:
    grpc::Status Heartbeat(grpc::ServerContext*, const tevorak::ProcessDescription* request,
                           tevorak::ProcessDescriptions* reply) override {
        (*reply->mutable_process_descriptions())[request->process_id()] = *request;
        tevorak::ProcessDescription other;
        other.set_process_id(7);
        other.set_process_name("other");
        other.set_mumble_port(40007);
        (*reply->mutable_process_descriptions())[7] = other;
        return grpc::Status::OK;
    }
};

TEST(GeneratedServices, HeartbeatOverLoopback) {
    EchoTable service;
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    ASSERT_GT(port, 0);

    auto stub = tevorak::MetaService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    tevorak::ProcessDescription me;
    me.set_process_id(4242);
    me.set_process_name("tester");
    me.set_mumble_port(40042);
    tevorak::ProcessDescriptions table;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    const grpc::Status status = stub->Heartbeat(&context, me, &table);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(table.process_descriptions().size(), 2u);
    EXPECT_EQ(table.process_descriptions().at(4242).process_name(), "tester");
    EXPECT_EQ(table.process_descriptions().at(4242).mumble_port(), 40042u);
    EXPECT_EQ(table.process_descriptions().at(7).process_name(), "other");
    server->Shutdown();
}

}  // namespace
}  // namespace dqx
