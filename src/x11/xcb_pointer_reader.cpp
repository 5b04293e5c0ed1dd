#include "xcb_pointer_reader.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <xcb/xcb.h>

namespace x11 {
namespace {

struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using xcb_ptr = std::unique_ptr<T, free_deleter>;

std::string describe_display(const char* display_name) {
    if (display_name == nullptr) {
        // Only read when the connection fails, which happens at start-up, before the program
        // has started any thread that could change the environment.
        display_name = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe)
    }
    if (display_name == nullptr || *display_name == '\0') {
        return "ディスプレイが指定されていません（DISPLAY が未設定です）";
    }
    return std::string("ディスプレイ \"") + display_name + "\" に接続できません";
}

std::string describe_connection_error(int code) {
    switch (code) {
    case XCB_CONN_ERROR:
        return "X サーバーとの接続が切れました";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        return "X サーバーが必要な拡張に対応していません";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return "X サーバーとの通信でメモリが不足しました";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        return "X サーバーへの要求が長すぎます";
    default:
        return "X サーバーとの接続に失敗しました（コード " + std::to_string(code) + "）";
    }
}

xcb_window_t find_root(xcb_connection_t* connection, int screen_number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int k = 0; it.rem > 0 && k < screen_number; ++k) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        throw std::runtime_error("X サーバーに画面 " + std::to_string(screen_number) +
                                 " がありません");
    }
    return it.data->root;
}

} // namespace

xcb_pointer_reader::xcb_pointer_reader(const char* display_name) {
    int screen_number = 0;
    connection_ = xcb_connect(display_name, &screen_number);
    // xcb_connect never returns null: a failure is a connection in an error state.
    if (const int code = xcb_connection_has_error(connection_); code != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error(describe_display(display_name));
    }
    try {
        root_ = find_root(connection_, screen_number);
    } catch (...) {
        xcb_disconnect(connection_);
        throw;
    }
}

xcb_pointer_reader::~xcb_pointer_reader() {
    xcb_disconnect(connection_);
}

sampling::position xcb_pointer_reader::read_position() {
    const xcb_query_pointer_cookie_t cookie = xcb_query_pointer(connection_, root_);
    xcb_generic_error_t* raw_error = nullptr;
    const xcb_ptr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_, cookie, &raw_error));
    const xcb_ptr<xcb_generic_error_t> error(raw_error);
    if (error) {
        throw std::runtime_error("マウス位置の問い合わせが X エラー " +
                                 std::to_string(error->error_code) + " で失敗しました");
    }
    if (!reply) {
        throw std::runtime_error(describe_connection_error(xcb_connection_has_error(connection_)));
    }
    // root_x and root_y count from the origin of the root the pointer is on, which differs
    // from root_ when the pointer has moved to another X screen.
    return {reply->root_x, reply->root_y};
}

server_kind xcb_pointer_reader::probe_server() const {
    return x11::probe_server(connection_, root_);
}

} // namespace x11
