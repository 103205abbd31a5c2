"""Helpers shared by the benchmark scripts."""
import os
import socket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_pdf(pages):
    """A PDF with a text layer: one page per list of lines."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for text in pages:
        lines = " ".join(f"({line}) Tj 0 -14 Td" for line in text)
        stream = f"BT /F1 11 Tf 72 740 Td {lines} ET".encode()
        objects.append(b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream + b"\nendstream")
        content = len(objects)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                       f" /Contents {content} 0 R >>".encode())
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>".encode()
    pdf = b"%PDF-1.4\n"
    offsets = []
    for i, obj in enumerate(objects):
        offsets.append(len(pdf))
        pdf += f"{i + 1} 0 obj\n".encode() + obj + b"\nendobj\n"
    xref = len(pdf)
    pdf += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        pdf += f"{offset:010d} 00000 n \n".encode()
    pdf += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return pdf


_data_dirs = {}


def remember_data_dir(port, data_dir):
    """The backend on `port` keeps its files (its api-token among them) in `data_dir`."""
    _data_dirs[port] = data_dir


def api_headers(port):
    """Host and, once the backend has written it, the bearer token from its data folder."""
    headers = {"Host": f"127.0.0.1:{port}"}
    if port not in _data_dirs:
        return headers
    try:
        with open(os.path.join(_data_dirs[port], "api-token")) as f:
            headers["Authorization"] = "Bearer " + f.read().strip()
    except OSError:
        pass
    return headers
