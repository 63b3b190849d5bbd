-- Demo sites and ranges. Site 11's code (its first four characters) is two
-- letters and two blanks; site 12 has no ranges.

INSERT INTO site (siteid, sitenm1) VALUES (1, 'Tallinn Kesklinn');
INSERT INTO site (siteid, sitenm1) VALUES (2, 'Tartu Ülikool');
INSERT INTO site (siteid, sitenm1) VALUES (3, 'Pärnu Rannahotell');
INSERT INTO site (siteid, sitenm1) VALUES (4, 'Põlva Keskväljak');
INSERT INTO site (siteid, sitenm1) VALUES (5, 'Võru Haigla');
INSERT INTO site (siteid, sitenm1) VALUES (6, 'Jõhvi Jaam');
INSERT INTO site (siteid, sitenm1) VALUES (7, 'Viljandi Lossimäed');
INSERT INTO site (siteid, sitenm1) VALUES (8, 'Haapsalu Piiskop');
INSERT INTO site (siteid, sitenm1) VALUES (9, 'Kuressaare Linnus');
INSERT INTO site (siteid, sitenm1) VALUES (10, 'Rakvere Teater');
INSERT INTO site (siteid, sitenm1) VALUES (11, 'TÜ  Raamatukogu');
INSERT INTO site (siteid, sitenm1) VALUES (12, 'Narva Kindlus');

INSERT INTO extranges VALUES (1, 1000, 1099, 'VAS', 'KL', 'Vastuvõtt');
INSERT INTO extranges VALUES (1, 1100, 1199, 'RAA', 'KL', 'Raamatupidamine');
INSERT INTO extranges VALUES (1, 2000, 2049, 'IT', 'KL', 'IT-osakond');
INSERT INTO extranges VALUES (1, 3000, 3000, 'DIR', NULL, 'Direktor');
INSERT INTO extranges VALUES (2, 200, 299, 'LAB', 'ÜL', 'Laborid');
INSERT INTO extranges VALUES (2, 300, 349, 'AUD', 'ÜL', 'Auditooriumid');
INSERT INTO extranges VALUES (3, 5000, 5199, 'TUB', 'RH', 'Hotellitoad');
INSERT INTO extranges VALUES (3, 5200, 5209, 'RES', 'RH', 'Restoran');
INSERT INTO extranges VALUES (4, 400, 419, 'KES', 'PK', 'Keskus');
INSERT INTO extranges VALUES (5, 100, 199, 'EMO', 'VH', 'Erakorraline');
INSERT INTO extranges VALUES (5, 200, 250, 'KIR', 'VH', 'Kirurgia');
INSERT INTO extranges VALUES (5, 251, 299, 'SIS', 'VH', 'Sisehaigused');
INSERT INTO extranges VALUES (6, 10, 19, 'JAA', 'JJ', 'Jaamahoone');
INSERT INTO extranges VALUES (7, 700, 799, 'MUU', 'VL', 'Muuseum');
INSERT INTO extranges VALUES (8, 800, 850, 'PII', 'HP', 'Piiskopilinnus');
INSERT INTO extranges VALUES (9, 900, 920, 'LIN', 'KL', 'Linnus');
INSERT INTO extranges VALUES (10, 1500, 1540, 'TEA', 'RT', 'Teater');
INSERT INTO extranges VALUES (10, 1541, 1560, 'PIL', 'RT', 'Piletikassa');
INSERT INTO extranges VALUES (11, 6000, 6099, 'LUG', 'TÜ', 'Lugemissaal');
INSERT INTO extranges VALUES (11, 6100, 6150, 'ARH', 'TÜ', 'Arhiiv');
