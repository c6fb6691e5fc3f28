"""The API's cases, each against SQLite and PostgreSQL (the `store` fixture)."""
import socket
import threading
import uuid

BOARD = "/v1/boards/HighScore"


def test_scores_names_and_ranks(servers, store):
    s = servers(*store)
    c = s.client()
    assert c.call("GET", "/v1/health")[:2] == (200, {"store": {"--data": "sqlite", "--postgres": "postgres"}[store[0]]})
    a, b, d = c.device("  Ayşe  "), c.device("Bora"), c.device()

    # The best only rises; the answer says the best, not the score sent.
    assert c.submit(a, 500)[:2] == (200, {"best": 500, "rank": 1, "total": 1})
    assert c.submit(a, 300)[1] == {"best": 500, "rank": 1, "total": 1}
    # An equal score reached later ranks after; a higher one before.
    assert c.submit(b, 500)[1] == {"best": 500, "rank": 2, "total": 2}
    assert c.submit(d, 900)[1] == {"best": 900, "rank": 1, "total": 3}

    # A resent id changes nothing and answers as the first time, even once ranks moved.
    first = str(uuid.uuid4())
    assert c.submit(b, 700, id=first)[1] == {"best": 700, "rank": 2, "total": 3}
    assert c.submit(a, 800)[1] == {"best": 800, "rank": 2, "total": 3}
    assert c.submit(b, 700, id=first)[1] == {"best": 700, "rank": 2, "total": 3}
    assert c.submit(b, 700, id=first.upper())[1] == {"best": 700, "rank": 2, "total": 3}
    assert c.submit(b, 999, id=first)[0] == 409
    assert c.call("GET", BOARD + "/me", token=b)[1]["score"] == 700

    status, body, _ = c.call("GET", BOARD, token=a)
    assert status == 200
    assert body == {"total": 3, "entries": [{"rank": 1, "name": "", "score": 900, "verified": False, "run": ""},
                                            {"rank": 2, "name": "Ayşe", "score": 800, "verified": False, "run": ""},
                                            {"rank": 3, "name": "Bora", "score": 700, "verified": False, "run": ""}]}
    assert c.call("GET", BOARD + "?limit=1", token=a)[1]["entries"] == body["entries"][:1]
    assert c.call("GET", BOARD + "/me?around=1", token=b)[1] == {
        "rank": 3, "score": 700, "total": 3, "entries": body["entries"][1:]}
    assert c.call("GET", BOARD + "/me?around=0", token=d)[1]["entries"] == body["entries"][:1]

    # Boards are apart: a song's board has only what was sent to it.
    assert c.submit(b, 10, board="titan")[1] == {"best": 10, "rank": 1, "total": 1}
    assert c.call("GET", "/v1/boards/titan", token=b)[1]["total"] == 1
    assert c.call("GET", "/v1/boards/cradles/me", token=b)[0] == 404


def test_bad_requests(servers, store):
    s = servers(*store)
    c = s.client()
    token = c.device()
    uid = "123e4567-e89b-12d3-a456-426614174000"
    scores = BOARD + "/scores"
    cases = [
        # (method, path, body, token, status)
        ("GET", "/v1/nothing", None, token, 404),
        ("GET", "/v1/boards/Highscore", None, token, 404),
        ("GET", "/v1/boards/", None, token, 404),
        ("POST", "/v1/boards/nosong/scores", {"id": uid, "score": 1}, token, 404),
        ("GET", BOARD + "/me", None, token, 404),
        ("GET", scores, None, token, 405),
        ("DELETE", "/v1/me", None, token, 405),
        ("GET", BOARD, None, None, 401),
        ("GET", BOARD, None, "0" * 64, 401),
        ("GET", BOARD, None, "not a token", 401),
        ("PUT", "/v1/me", {"name": "x"}, None, 401),
        ("POST", scores, {"id": uid, "score": 1}, None, 401),
        ("GET", BOARD + "?limit=0", None, token, 400),
        ("GET", BOARD + "?limit=101", None, token, 400),
        ("GET", BOARD + "?limit=ten", None, token, 400),
        ("GET", BOARD + "/me?around=-1", None, token, 400),
        ("POST", scores, "{not json", token, 400),
        ("POST", scores, [1, 2], token, 400),
        ("POST", scores, {"score": 1}, token, 400),
        ("POST", scores, {"id": "my-first-run", "score": 1}, token, 400),
        ("POST", scores, {"id": uid}, token, 400),
        ("POST", scores, {"id": uid, "score": -1}, token, 400),
        ("POST", scores, {"id": uid, "score": 2147483648}, token, 400),
        ("POST", scores, {"id": uid, "score": 18446744073709551615}, token, 400),
        ("POST", scores, {"id": uid, "score": 1.5}, token, 400),
        ("POST", scores, {"id": uid, "score": "7"}, token, 400),
        ("PUT", "/v1/me", {"name": ""}, token, 400),
        ("PUT", "/v1/me", {"name": " \t "}, token, 400),
        ("PUT", "/v1/me", {"name": "x" * 17}, token, 400),
        ("PUT", "/v1/me", {"name": "a\u0007b"}, token, 400),
        ("PUT", "/v1/me", {"name": "abc\u202edcba"}, token, 400),
        ("PUT", "/v1/me", {"name": 7}, token, 400),
        ("PUT", "/v1/me", b'{"name":"\xff"}', token, 400),
        ("PUT", "/v1/me", {"name": "ş" * 16}, token, 200),
        ("POST", scores, {"id": uid, "score": 2147483647}, token, 200),
        ("POST", scores, {"id": "6f9619ff-8b86-d011-b42d-00cf4fc964ff", "score": 0}, token, 200),
    ]
    wrong = []
    for method, path, body, tok, want in cases:
        status, answer, _ = c.call(method, path, body, tok)
        if status != want or (status >= 400 and set(answer) != {"error"}):
            wrong.append(f"{method} {path} {body!r}: {status} {answer}, not {want}")
    assert not wrong, "\n".join(wrong)

    # More than 20 submissions a second from one device.
    statuses = [c.submit(token, n)[0] for n in range(25)]
    status, answer, r = c.submit(token, 1)
    assert status == 429 and r.getheader("Retry-After") == "1", (statuses, answer)
    # The limit is the device's: another's submissions go through.
    assert c.submit(c.device(), 1)[0] == 200


def test_concurrent_submissions_keep_the_maximum(servers, store):
    s = servers(*store)
    token = s.client().device()
    scores = list(range(100, 1700, 100))  # 16, under the rate limit
    answers = {}

    def send(score):
        c = s.client()
        answers[score] = c.submit(token, score)[:2]
        c.close()

    threads = [threading.Thread(target=send, args=(n,)) for n in scores]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(status == 200 and body["best"] >= n and body["total"] == 1
               for n, (status, body) in answers.items()), answers
    assert s.client().call("GET", BOARD + "/me", token=token)[1]["score"] == max(scores)


def test_many_owners_at_once_leave_one_consistent_board(servers, store):
    # Batches of different owners commit side by side; the board after them
    # holds each owner's maximum, ranked without a gap or a repeat.
    s = servers(*store)
    c = s.client()
    owners = [c.device(f"o{i}") for i in range(12)]
    sent = {i: [(i * 37 + k * 53) % 400 for k in range(6)] for i in range(12)}

    def send(i):
        mine = s.client()
        for score in sent[i]:
            assert mine.submit(owners[i], score)[0] == 200
        mine.close()

    threads = [threading.Thread(target=send, args=(i,)) for i in range(len(owners))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    top = c.call("GET", BOARD + "?limit=100", token=owners[0])[1]
    assert top["total"] == 12
    assert [e["rank"] for e in top["entries"]] == list(range(1, 13))
    assert sorted((e["name"], e["score"]) for e in top["entries"]) == sorted(
        (f"o{i}", max(scores)) for i, scores in sent.items())
    assert [e["score"] for e in top["entries"]] == sorted((e["score"] for e in top["entries"]), reverse=True)
    for i, token in enumerate(owners):
        me = c.call("GET", BOARD + "/me?around=0", token=token)[1]
        assert me["entries"] == [e for e in top["entries"] if e["name"] == f"o{i}"]


def test_ranks_order_by_score_then_who_reached_it_first(servers, store):
    s = servers(*store)
    c = s.client()
    owners = [c.device(f"p{i}") for i in range(8)]
    sent = [(0, 50), (1, 70), (2, 50), (3, 90), (4, 70), (5, 50), (2, 95), (6, 0), (7, 70)]
    for who, score in sent:
        c.submit(owners[who], score)
    # Expected: best first, then who reached that best first.
    reached = {}
    for k, (who, score) in enumerate(sent):
        if score > reached.get(who, (-1, 0))[0]:
            reached[who] = (score, k)
    order = sorted(reached, key=lambda w: (-reached[w][0], reached[w][1]))
    top = c.call("GET", BOARD + "?limit=100", token=owners[0])[1]
    assert [e["name"] for e in top["entries"]] == [f"p{w}" for w in order]
    for rank, who in enumerate(order, 1):
        me = c.call("GET", BOARD + "/me?around=50", token=owners[who])[1]
        assert (me["rank"], me["score"]) == (rank, reached[who][0])
        assert me["entries"] == top["entries"]


def test_limits_of_a_request(servers, tmp_path):
    s = servers("--data", str(tmp_path))
    token = s.client().device()

    def raw(data):
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as sock:
            sock.sendall(data)
            out = b""
            while chunk := sock.recv(65536):
                out += chunk
            return out

    head = f"POST {BOARD}/scores HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
    # A body over 64 KiB is refused on its length alone, before it is sent.
    answer = raw((head + "Content-Length: 65537\r\n\r\n").encode())
    assert answer.startswith(b"HTTP/1.1 413 "), answer
    # 64 KiB exactly is read: here an object with padding.
    body = '{"id":"123e4567-e89b-12d3-a456-426614174000","score":5}'
    body += " " * (65536 - len(body))
    answer = raw((head + f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n" + body).encode())
    assert answer.startswith(b"HTTP/1.1 200 "), answer[:200]
    # A header section over 8 KiB closes the connection unanswered.
    assert raw((head + "X-Pad: " + "a" * 9000 + "\r\n\r\n").encode()) == b""


def test_a_slow_client_is_closed(servers, tmp_path):
    s = servers("--data", str(tmp_path))
    with socket.create_connection(("127.0.0.1", s.port), timeout=20) as sock:
        sock.sendall(b"GET /v1/health HTTP/1.1\r\n")
        closed = False
        for _ in range(40):  # a byte every half second: 20 s, past the 10 s window
            try:
                sock.sendall(b"X")
                sock.settimeout(0.5)
                if sock.recv(1) == b"":
                    closed = True
                    break
            except socket.timeout:
                continue
            except (ConnectionResetError, BrokenPipeError):
                closed = True
                break
        assert closed
