#!/usr/bin/env python3
"""Writes the example job files of billprint, one per bill type code "0" to "8".

    python3 examples/make_examples.py           write the nine .job files beside this script
    python3 examples/make_examples.py --check   read them back and check them (exit 1 on a fault)

A job file is GBK text with CR LF line ends: line 0 the bill type code, line 1 the output mode
("0" prints, "1" previews), lines 2 and 3 the period dates (YYYYMMDD), then the records. Every
record is a list of double-quoted fields joined by ",": the master record has type "1", the
detail records types "2" to "6". Values must hold neither the delimiter nor the quote character,
so amounts carry no thousands separators.

Customers, addresses, identity numbers, accounts, funds and products are all made up; the
identity numbers and credit codes are well formed (their check characters are right), the phone
numbers use the 1390000 range and the e-mail addresses the example.com domain.

Standard library only.
"""

import sys
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The master record carries fields 1 to 45: the highest field any document reads is 45.
MASTER_FIELD_COUNT = 45

# Each detail record carries fields 1 to N, N being the highest column that any document reads
# from records of that type (type 2: c_col27 of the fund statement; type 5: c_col30 of the
# dividend table).
DETAIL_FIELD_COUNT = {2: 27, 3: 17, 4: 13, 5: 30, 6: 13}

# Master fields the documents print, by bill type code ("4 5 6 7 42" are the mailing block and
# the contact-change card; 34 replaces a document's title when it is not blank).
CONTACT_FIELDS = [4, 5, 6, 7, 42]
TITLE_OVERRIDE_CODES = {"1", "3", "4", "5", "6", "7"}
PRINTED_MASTER = {
    "0": CONTACT_FIELDS + [8, 10, 11, 13, 14, 15, 16, 17, 20, 21, 27],
    "1": CONTACT_FIELDS,
    "2": [4, 42, 43, 44, 45],
    "3": CONTACT_FIELDS,
    "4": CONTACT_FIELDS,
    "5": CONTACT_FIELDS + [10, 11, 13, 14, 15, 16, 17, 20, 21, 27, 40],
    "6": CONTACT_FIELDS,
    "7": CONTACT_FIELDS,
    "8": [4, 42, 43, 44, 45],
}

# Room of the master values in the account-opening grid: a value label starts 10 px inside its
# cell and grows with its text, so a longer value runs over the cell's right border.
_GRID = {7: 461, 10: 173, 11: 173, 13: 173, 20: 173, 16: 173, 17: 173, 5: 461,
         14: 174, 15: 174, 21: 174, 27: 174, 6: 174}
MASTER_CELLS = {"0": {**_GRID, 8: 174}, "5": {**_GRID, 40: 174}}

# Detail columns the documents print: {bill type: {record type: {column: text box width}}}.
# The width is the room the data text has in its cell (cell width less 5 px for the tables
# built at print time; the design width of the data-bound texts of the certificates).
def _cells(pairs):
    return {column: width - 5 for column, width in pairs}

CERTIFICATE_COLUMNS = {2: {3: 149, 26: 163, 6: 128, 10: 94, 12: 151}}
PRINTED_DETAIL = {
    "0": {},
    "1": {
        2: _cells([(3, 128), (2, 55), (5, 60), (6, 106), (10, 80), (27, 140), (18, 108), (13, 68)]),
        3: _cells([(11, 128), (9, 83), (2, 57), (16, 75), (13, 117), (14, 117), (15, 99), (17, 68)]),
    },
    "2": CERTIFICATE_COLUMNS,
    "3": {
        2: _cells([(3, 128), (2, 55), (5, 66), (6, 138), (10, 100), (12, 170), (13, 78)]),
        3: _cells([(11, 128), (9, 73), (2, 65), (16, 78), (13, 119), (14, 119), (15, 89), (17, 64)]),
    },
    "4": {
        4: _cells([(3, 200), (2, 100), (5, 100), (6, 240), (13, 98)]),
        5: _cells([(11, 125), (30, 75), (22, 63), (29, 102), (16, 110), (13, 100), (14, 90), (17, 76)]),
    },
    "5": {},
    "6": {6: _cells([(4, 146), (3, 60), (13, 75), (8, 78), (5, 112), (6, 112), (7, 85), (9, 80)])},
    "7": {6: _cells([(4, 155), (13, 75), (8, 98), (5, 112), (6, 112), (7, 85), (9, 107)])},
    "8": CERTIFICATE_COLUMNS,
}


# ---------------------------------------------------------------- helpers

def money(value):
    """Two decimals, rounded half up, no thousands separator."""
    return str(Decimal(value).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP))


def nav(value):
    return str(Decimal(value).quantize(Decimal("0.0001"), rounding=ROUND_HALF_UP))


def resident_id(region, birth, sex_digit):
    """An 18-character resident identity number with its check character. sex_digit: odd for
    men, even for women; it ends the three-digit sequence code."""
    body = f"{region}{birth}00{sex_digit}"
    weights = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
    total = sum(int(d) * w for d, w in zip(body, weights))
    return body + "10X98765432"[total % 11]


def credit_code(body17):
    """A unified social credit code: 17 characters and their check character."""
    charset = "0123456789ABCDEFGHJKLMNPQRTUWXY"
    weights = [1, 3, 9, 27, 19, 26, 16, 17, 20, 29, 25, 13, 8, 24, 10, 30, 28]
    total = sum(charset.index(c) * w for c, w in zip(body17, weights))
    return body17 + charset[(31 - total % 31) % 31]


def record(fields):
    return '"' + '","'.join(fields) + '"'


def master(values):
    fields = [""] * MASTER_FIELD_COUNT
    fields[0] = "1"
    for number, value in values.items():
        fields[number - 1] = value
    return record(fields)


def detail(record_type, values):
    fields = [""] * DETAIL_FIELD_COUNT[record_type]
    fields[0] = str(record_type)
    for column, value in values.items():
        fields[column - 1] = value
    return record(fields)


def job(code, begin, end, master_values, details):
    lines = [code, "0", begin, end, master(master_values)]
    lines += [detail(t, v) for t, v in details]
    return lines


def subscribe(amount, fee, price):
    """A purchase: the shares are (amount - fee) / price."""
    amount, fee, price = Decimal(amount), Decimal(fee), Decimal(price)
    return money(amount), money(fee), money((amount - fee) / price)


def redeem(shares, price, fee_rate):
    """A redemption: the amount is shares x price - fee."""
    gross = Decimal(shares) * Decimal(price)
    fee = Decimal(money(gross * Decimal(fee_rate)))
    return money(gross - fee), money(shares), money(fee)


def trading(catalogue):
    """Makers of transaction records (type 3) for the funds or products of a catalogue."""
    def trade(date, code, kind, price, amount, shares, fee):
        name, _, agency = catalogue[code]
        return (3, {2: date, 9: kind, 11: name, 13: amount, 14: shares, 15: fee,
                    16: price, 17: agency})

    def buy(date, code, kind, price, amount, fee):
        a, f, s = subscribe(amount, fee, price)
        return trade(date, code, kind, price, a, s, f)

    def sell(date, code, kind, price, shares, fee_rate):
        a, s, f = redeem(shares, price, fee_rate)
        return trade(date, code, kind, price, a, s, f)

    return trade, buy, sell


# ---------------------------------------------------------------- the jobs

def fund_account_opening():
    """0: an institution opens a fund account through the direct-sales centre."""
    return job("0", "20240918", "20240918", {
        4: "宋立衡",
        5: "浙江省杭州市滨江区江晖路1180号澄湖科技园2号楼财务部",
        6: "310051",
        7: "杭州澄湖精密仪器制造股份有限公司",
        8: "机构账户",
        10: "660100517342",
        11: "青岚远帆直销中心",
        13: "营业执照",
        14: credit_code("91330108MA2H7K3Q5"),
        15: "0571-86010000",
        16: "13900005127",
        17: "caiwu@chenghu.example.com",
        20: "宋立衡",
        21: resident_id("330106", "19810412", "1"),
        27: "20240918",
        42: "660100517342",
    }, [])


FUNDS = {
    # code: (short name, net value on 2024-12-31, sales agency)
    "660001": ("青岚远帆货币A", "1.0000", "网上直销"),
    "660003": ("青岚远帆稳健债券A", "1.1873", "江澄银行"),
    "660005": ("青岚远帆成长精选混合", "2.3416", "江澄银行"),
    "660008": ("青岚远帆沪深300指数", "1.0542", "华屿证券"),
    "660012": ("青岚远帆理财30天A", "1.0000", "网上直销"),
    "660015": ("青岚远帆新兴产业股票", "0.8765", "华屿证券"),
}


def fund_account_statement():
    """1: the half-year statement of a private investor with six funds."""
    holdings = [
        # code, dividend method, shares, unpaid income
        ("660001", "红利再投", "53248.62", "14.37"),
        ("660003", "红利再投", "40463.58", "0.00"),
        ("660005", "现金分红", "26344.70", "0.00"),
        ("660008", "现金分红", "28748.51", "0.00"),
        ("660012", "红利再投", "20000.00", "21.95"),
        ("660015", "现金分红", "6873.20", "0.00"),
    ]
    details = []
    for code, method, shares, unpaid in holdings:
        name, price, agency = FUNDS[code]
        value = Decimal(money(Decimal(shares) * Decimal(price))) + Decimal(unpaid)
        details.append((2, {2: code, 3: name, 5: method, 6: shares, 10: price, 13: agency,
                            18: unpaid, 27: money(value)}))

    trade, buy, sell = trading(FUNDS)

    dividend = money(Decimal("40122.65") * Decimal("0.0085"))
    cash = money(Decimal("26344.70") * Decimal("0.0500"))
    details += [
        buy("20240705", "660005", "定期定额申购", "2.1980", "1000.00", "15.00"),
        buy("20240712", "660003", "申购", "1.1702", "20000.00", "16.00"),
        sell("20240726", "660001", "赎回", "1.0000", "5000.00", "0"),
        buy("20240805", "660005", "定期定额申购", "2.2541", "1000.00", "15.00"),
        buy("20240815", "660008", "申购", "0.9821", "10000.00", "12.00"),
        buy("20240905", "660005", "定期定额申购", "2.1377", "1000.00", "15.00"),
        sell("20240920", "660015", "赎回", "0.9412", "3000.00", "0.005"),
        trade("20241010", "660003", "红利再投资", "1.1795", dividend,
              money(Decimal(dividend) / Decimal("1.1795")), "0.00"),
        sell("20241016", "660001", "基金转换出", "1.0000", "20000.00", "0"),
        buy("20241016", "660012", "基金转换入", "1.0000", "20000.00", "0.00"),
        buy("20241105", "660005", "定期定额申购", "2.2903", "1000.00", "15.00"),
        trade("20241218", "660005", "现金分红", "2.3380", cash, "0.00", "0.00"),
    ]
    return job("1", "20240701", "20241231", {
        4: "林书朗",
        5: "浙江省杭州市西湖区文三路澄远时代广场3幢1502室",
        6: "310012",
        7: "林书朗",
        42: "660100381275",
    }, details)


def certificate(code, name, english_name, account, reference, identity, holdings):
    details = []
    for chinese, english, shares, price in holdings:
        details.append((2, {3: chinese, 6: shares, 10: price,
                            12: money(Decimal(shares) * Decimal(price)), 26: english}))
    return job(code, "20241231", "20241231", {
        4: name, 42: account, 43: english_name, 44: reference, 45: identity,
    }, details)


def fund_balance_certificate():
    """2: a balance certificate of three funds, e.g. for a visa application."""
    return certificate("2", "周曼青", "ZHOU MANQING", "660100294816", "No.ZM2025000317",
                       resident_id("330106", "19880317", "2"), [
                           ("青岚远帆货币A", "Qinglan Money Market A", "86520.33", "1.0000"),
                           ("青岚远帆稳健债券A", "Qinglan Steady Bond A", "52018.76", "1.1873"),
                           ("青岚远帆成长精选混合", "Qinglan Growth Select", "30155.00", "2.3416"),
                       ])


PRODUCTS = {
    # code: (name, net value, sales agency)
    "QL0101": ("青岚远帆稳盈1号", "1.0862", "青岚直销"),
    "QL0203": ("青岚远帆鑫享3号", "1.0415", "江澄银行"),
    "QL0302": ("青岚远帆定增优选2号", "0.9573", "华屿证券"),
    "QL0105": ("青岚远帆稳盈5号", "1.0000", "江澄银行"),
}


def product_account_statement():
    """3: the half-year statement of a segregated-account investor, with a title of its own."""
    holdings = [
        ("QL0101", "红利再投", "1859720.44"),
        ("QL0203", "现金分红", "1000000.00"),
        ("QL0302", "现金分红", "1500000.00"),
    ]
    details = []
    for code, method, shares in holdings:
        name, price, agency = PRODUCTS[code]
        details.append((2, {2: code, 3: name, 5: method, 6: shares, 10: price,
                            12: money(Decimal(shares) * Decimal(price)), 13: agency}))

    trade, buy, sell = trading(PRODUCTS)
    cash = money(Decimal("1000000.00") * Decimal("0.0200"))
    details += [
        buy("20240715", "QL0101", "申购", "1.0693", "500000.00", "4950.50"),
        trade("20240930", "QL0203", "现金分红", "1.0588", cash, "0.00", "0.00"),
        sell("20241021", "QL0101", "赎回", "1.0744", "300000.00", "0.005"),
        buy("20241128", "QL0302", "申购", "0.9640", "1460000.00", "14454.46"),
        trade("20241220", "QL0203", "现金分红", "1.0402", cash, "0.00", "0.00"),
    ]
    return job("3", "20240701", "20241231", {
        4: "陈予安",
        5: "江苏省南京市建邺区江东中路369号",
        6: "210019",
        7: "陈予安",
        34: "专户对账单（2024年下半年）",
        42: "660100726503",
    }, details)


def product_dividend_confirmation():
    """4: a dividend of two products; one paid in cash, one reinvested."""
    dividends = [
        # code, dividend method, dividend per share, shares entitled, reinvestment net value
        ("QL0101", "红利再投", "0.0350", "1859720.44", "1.0512"),
        ("QL0203", "现金分红", "0.0200", "1000000.00", "1.0402"),
    ]
    holdings, rows = [], []
    for code, method, per_share, shares, price in dividends:
        name, _, agency = PRODUCTS[code]
        total = Decimal(money(Decimal(per_share) * Decimal(shares)))
        new_shares = Decimal(money(total / Decimal(price))) if method == "红利再投" else Decimal(0)
        rows.append((5, {11: name, 13: money(total), 14: money(new_shares), 16: price,
                         17: agency, 22: per_share, 29: shares, 30: method}))
        holdings.append((4, {2: code, 3: name, 5: method,
                             6: money(Decimal(shares) + new_shares), 13: agency}))
    return job("4", "20241120", "20241120", {
        4: "何清远",
        5: "福建省厦门市思明区湖滨南路257号",
        6: "361004",
        7: "何清远",
        42: "660100158820",
    }, holdings + rows)


def product_account_opening():
    """5: a limited partnership opens an account for segregated-account products."""
    return job("5", "20241008", "20241008", {
        4: "许知衡",
        5: "浙江省宁波市鄞州区首南街道天童南路588号宁波澄江商务中心A座28层2803室（前台）",
        6: "315100",
        7: "宁波远津股权投资合伙企业（有限合伙）",
        10: "660100640918",
        11: "江澄银行宁波分行",
        13: "营业执照",
        14: credit_code("91330212MA2CL4T8N"),
        15: "0574-87650000",
        16: "13900003381",
        17: "xuzh@yuanjin.example.com",
        20: "许知衡",
        21: resident_id("330203", "19760925", "3"),
        27: "20241008",
        40: "机构账户",
        42: "660100640918",
    }, [])


def product_subscription_confirmation():
    """6: a subscription to a new segregated-account product during its offering."""
    amount, fee, shares = subscribe("3000000.00", "0.00", "1.0000")
    name, price, agency = PRODUCTS["QL0105"]
    return job("6", "20241126", "20241126", {
        4: "苏沐阳",
        5: "广东省深圳市南山区科苑南路3099号澄海大厦2112室",
        6: "518054",
        7: "苏沐阳",
        42: "660100853147",
    }, [(6, {3: "QL0105", 4: name, 5: amount, 6: shares, 7: fee, 8: price, 9: agency,
             13: "现金分红"})])


def fund_subscription_confirmation():
    """7: two subscriptions of a new fund, through two sales agencies."""
    rows = []
    for amount, rate, agency, method in [("50000.00", "0.012", "江澄银行", "红利再投"),
                                         ("20000.00", "0.012", "网上直销", "现金分红")]:
        net = Decimal(amount) / (1 + Decimal(rate))
        fee = Decimal(amount) - Decimal(money(net))
        rows.append((6, {4: "青岚远帆科技创新混合A", 5: amount, 6: money(net), 7: money(fee),
                         8: "1.00", 9: agency, 13: method}))
    return job("7", "20241030", "20241030", {
        4: "欧阳静姝",
        5: "上海市浦东新区澄岸路88弄12号601室",
        6: "200120",
        7: "欧阳静姝",
        42: "660100472066",
    }, rows)


def product_balance_certificate():
    """8: the same certificate for two segregated-account products."""
    return certificate("8", "顾砚秋", "GU YANQIU", "660100905532", "No.ZM2025000318",
                       resident_id("320102", "19700603", "1"), [
                           ("青岚远帆稳盈1号", "Qinglan Wenying No.1", "2000000.00", "1.0862"),
                           ("青岚远帆定增优选2号", "Qinglan Dingzeng No.2", "1200000.00", "0.9573"),
                       ])


JOBS = {
    "0-fund-account-opening.job": fund_account_opening,
    "1-fund-account-statement.job": fund_account_statement,
    "2-fund-balance-certificate.job": fund_balance_certificate,
    "3-product-account-statement.job": product_account_statement,
    "4-product-dividend-confirmation.job": product_dividend_confirmation,
    "5-product-account-opening.job": product_account_opening,
    "6-product-subscription-confirmation.job": product_subscription_confirmation,
    "7-fund-subscription-confirmation.job": fund_subscription_confirmation,
    "8-product-balance-certificate.job": product_balance_certificate,
}


def encode(lines):
    return ("\r\n".join(lines) + "\r\n").encode("gbk")


def write():
    for name, make in JOBS.items():
        (HERE / name).write_bytes(encode(make()))
        print(f"wrote {name}")


# ---------------------------------------------------------------- checking

def text_width(value):
    """Width at 9 pt in the layouts' Song face: 6 px for an ASCII character, 12 px otherwise."""
    return sum(6 if ord(c) < 128 else 12 for c in value)


def check_file(name, make):
    faults = []
    data = (HERE / name).read_bytes()
    if data != encode(make()):
        faults.append("differs from what the generator writes (run it again)")
    try:
        text = data.decode("gbk")
    except UnicodeDecodeError as error:
        return [f"not GBK: {error}"]
    if not text.endswith("\r\n") or text[:-2].replace("\r\n", "").count("\r") or \
            text[:-2].replace("\r\n", "").count("\n"):
        faults.append("line ends are not all CR LF")
    lines = text[:-2].split("\r\n")
    code = name.split("-", 1)[0]
    if lines[0] != code or lines[1] != "0":
        faults.append(f"job lines 0 and 1 are {lines[:2]}")
    for n in (2, 3):
        if not (len(lines[n]) == 8 and lines[n].isdigit()):
            faults.append(f"job line {n} is not YYYYMMDD: {lines[n]!r}")

    masters = 0
    for n, line in enumerate(lines[4:], start=4):
        if not (line.startswith('"') and line.endswith('"')):
            faults.append(f"line {n}: not quoted")
            continue
        fields = line[1:-1].split('","')
        if any('"' in f or "," in f for f in fields):
            faults.append(f"line {n}: a value holds the quote character or the delimiter")
        rtype = fields[0]
        if rtype == "1":
            masters += 1
            if len(fields) != MASTER_FIELD_COUNT:
                faults.append(f"line {n}: master record of {len(fields)} fields")
            for number in PRINTED_MASTER[code]:
                if not fields[number - 1]:
                    faults.append(f"master field {number} is empty")
            for number, room in MASTER_CELLS.get(code, {}).items():
                if text_width(fields[number - 1]) > room:
                    faults.append(f"master field {number} {fields[number - 1]!r} is wider than "
                                  f"its cell ({text_width(fields[number - 1])} > {room} px)")
            for number, value in enumerate(fields[1:], start=2):
                title = number == 34 and code in TITLE_OVERRIDE_CODES
                if value and number not in PRINTED_MASTER[code] and not title:
                    faults.append(f"master field {number} is set but not printed")
            continue
        t = int(rtype)
        if len(fields) != DETAIL_FIELD_COUNT[t] or len(fields) > 40:
            faults.append(f"line {n}: record of type {t} with {len(fields)} fields")
        printed = PRINTED_DETAIL[code].get(t)
        if printed is None:
            faults.append(f"line {n}: record type {t} is not printed by bill type {code}")
            continue
        for column, value in enumerate(fields[1:], start=2):
            if value and column not in printed:
                faults.append(f"line {n}: c_col{column} is set but not printed")
        for column, room in printed.items():
            value = fields[column - 1] if column <= len(fields) else ""
            if not value:
                faults.append(f"line {n}: c_col{column} is empty")
            elif text_width(value) > room:
                faults.append(f"line {n}: c_col{column} {value!r} is wider than its cell "
                              f"({text_width(value)} > {room} px)")
    if masters != 1:
        faults.append(f"{masters} master records")
    for t in PRINTED_DETAIL[code]:
        if not any(line.startswith(f'"{t}"') for line in lines[4:]):
            faults.append(f"no record of type {t}")
    return faults


def check():
    failed = False
    for name, make in JOBS.items():
        faults = check_file(name, make)
        for fault in faults:
            print(f"{name}: {fault}")
        failed |= bool(faults)
        if not faults:
            print(f"{name}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        sys.exit(check())
    if sys.argv[1:]:
        sys.exit(__doc__)
    write()
