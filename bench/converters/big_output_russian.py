# Benchmark converter: writes 200 MB to standard output and 20 MB to standard error at the same
# time, in lines such as the real converter writes: Russian text, with now and then a character
# that the page must escape (& < > " '), a CRLF line end, and on standard error progress lines
# redrawn with a bare carriage return. Every megabyte is whole UTF-8, so the output is too.
import os
import threading

OUT_BYTES = 200_000_000
ERR_BYTES = 20_000_000
BLOCK = 1_000_000  # both totals are whole blocks

OUT_LINES = [
    "Благодать Твоя, Господь, меня спасла: я был потерян, но найден,\n",
    "был слеп, но вижу свет; и страх мой сердце отпустило.\n",
    "Слайд 17 из 40: «Великий Бог» — куплет 2, строка 4\n",
    "Текст & аккорды: <Am> <F> <C> <G>, размер 4/4\r\n",
    "Припев (дважды): Свят, свят, свят Господь Бог Вседержитель,\n",
    "Он сказал: \"Я с вами во все дни\", и мы поём: 'Аллилуйя!'\n",
    "который был, и есть, и грядёт; вся земля полна славы Его.\n",
    "Сохранено: output/Благодать — 12 слайдов.pro\r\n",
]
ERR_LINES = [
    "Обработано 120 из 400 слайдов\r",
    "Предупреждение: строка «Свят, свят, свят» длиннее 40 знаков — перенесена\n",
    "Шрифт \"Arial\" не найден, взят 'Helvetica' & размер <36>\r\n",
]


def block(lines):
    """One BLOCK of bytes: the lines in turn, then ASCII to fill it up, ending a line."""
    out = bytearray()
    encoded = [x.encode("utf-8") for x in lines]
    i = 0
    while len(out) + len(encoded[i % len(encoded)]) <= BLOCK - 2:
        out += encoded[i % len(encoded)]
        i += 1
    out += b"." * (BLOCK - 1 - len(out)) + b"\n"
    return bytes(out)


def write(fd, total, data):
    for _ in range(total // len(data)):
        view = memoryview(data)
        while view:
            n = os.write(fd, view)
            view = view[n:]


threads = [threading.Thread(target=write, args=(1, OUT_BYTES, block(OUT_LINES))),
           threading.Thread(target=write, args=(2, ERR_BYTES, block(ERR_LINES)))]
for t in threads:
    t.start()
for t in threads:
    t.join()
